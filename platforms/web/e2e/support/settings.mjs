import { fileURLToPath } from "node:url";

export const API_PORT = Number(process.env.OVRIN_TEST_API_PORT ?? 47611);
export const API_ORIGIN = `http://127.0.0.2:${API_PORT}`;
export const TEST_DIST = fileURLToPath(new URL("../../dist-test/", import.meta.url));
export const SHOTS = fileURLToPath(new URL("../../test-results/", import.meta.url));
