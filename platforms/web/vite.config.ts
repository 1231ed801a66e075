import { defineConfig } from "vitest/config";
import react from "@vitejs/plugin-react";

// OVRIN_WEB_OUT_DIR lets the browser tests build a copy with test settings beside the real dist/.
export default defineConfig({
  plugins: [react()],
  base: "/",
  build: {
    outDir: process.env.OVRIN_WEB_OUT_DIR ?? "dist",
    emptyOutDir: true,
    sourcemap: false,
  },
  test: {
    include: ["tests/**/*.test.ts"],
    environment: "node",
  },
});
