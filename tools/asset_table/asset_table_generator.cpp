// asset_table_generator <page folder> <out.cpp> <out.bin>: the embedded asset
// table of the page's output folder, as C++ source and the blob it links in.

#include <cstdio>
#include <fstream>

#include "asset_table_builder.h"

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fputs("usage: asset_table_generator <page folder> <out.cpp> <out.bin>\n", stderr);
        return 2;
    }
    auto table = ovrin::tools::build_asset_table(argv[1]);
    if (!table) {
        std::fprintf(stderr, "asset_table_generator: %s\n", table.error().c_str());
        return 1;
    }
    const auto blob_path = std::filesystem::absolute(argv[3]);
    if (blob_path.string().find_first_of("\"\\\n") != std::string::npos) {
        std::fputs("asset_table_generator: the blob path may not hold quotes or backslashes\n", stderr);
        return 1;
    }
    std::ofstream blob(blob_path, std::ios::binary | std::ios::trunc);
    blob << ovrin::tools::table_blob(*table);
    std::ofstream source(argv[2], std::ios::trunc);
    source << ovrin::tools::table_source(*table, blob_path);
    blob.close();
    source.close();
    if (!blob || !source) {
        std::fputs("asset_table_generator: cannot write the outputs\n", stderr);
        return 1;
    }
    return 0;
}
