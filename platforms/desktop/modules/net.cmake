# net/: the deployment settings of the content host and the HTTPS client
# (libcurl, peers always verified).

find_package(CURL REQUIRED)
find_package(OpenSSL REQUIRED)

add_library(ovrin_net STATIC
  ${OVRIN_DESKTOP_SRC}/net/content_settings.cpp
  ${OVRIN_DESKTOP_SRC}/net/https_fetch.cpp)
target_include_directories(ovrin_net PUBLIC ${OVRIN_DESKTOP_SRC})
target_link_libraries(ovrin_net PUBLIC ovrin_text CURL::libcurl PRIVATE OpenSSL::SSL OpenSSL::Crypto)

if(OVRIN_BUILD_TESTS)
  # Against an in-process HTTPS server on 127.0.0.1.
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(OVRIN_HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
  ovrin_desktop_test(net_https_fetch_test ovrin_net PkgConfig::OVRIN_HTTPLIB)
endif()
