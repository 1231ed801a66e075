// Loopback stand-ins: the page's static files and the web service / content host, on 127.0.0.2
// so the page's API base is not emptied by the local-preview rule.
import { createServer } from "node:http";
import { readFile } from "node:fs/promises";
import { extname, join, normalize } from "node:path";

const TYPES = {
  ".html": "text/html; charset=utf-8", ".js": "text/javascript", ".css": "text/css", ".wasm": "application/wasm",
  ".jpg": "image/jpeg", ".json": "application/json", ".svg": "image/svg+xml",
};

export const HOST = "127.0.0.2";

/** A catalogue document with one extra track beyond the eight built-ins. */
export function goodCatalog(extra = {}) {
  return {
    tracks: [
      { id: "blues-a-108", title: "ignored", bpm: 108 },
      { id: "surf-e-160", title: "Pacific Surf Stomp", genre: "Surf Rock", bpm: 160, key: "Em", chords: ["Em", "C", "G", "D"], ...extra },
    ],
  };
}

function listen(server, port) {
  return new Promise((resolve, reject) => {
    server.once("error", reject);
    server.listen(port, HOST, () => resolve(server.address().port));
  });
}

/** Serves a built page folder; unknown paths get index.html like the real host. */
export async function startPageServer(root) {
  const server = createServer(async (req, res) => {
    const url = new URL(req.url ?? "/", "http://x");
    const safe = normalize(decodeURIComponent(url.pathname)).replace(/^(\.\.[/\\])+/, "");
    let file = join(root, safe);
    let body;
    try {
      body = await readFile(file);
    } catch {
      file = join(root, "index.html");
      body = await readFile(file);
    }
    res.writeHead(200, { "Content-Type": TYPES[extname(file)] ?? "application/octet-stream", "Cache-Control": "no-store" });
    res.end(body);
  });
  const port = await listen(server, 0);
  return { server, origin: `http://${HOST}:${port}`, close: () => new Promise((r) => server.close(r)) };
}

/**
 * The web service stand-in. mode: "good" | "500" | "nonjson" | "empty" | "slow".
 * Every request is recorded so tests can see what the page asked for.
 */
export async function startApiServer(port) {
  const state = { mode: "good", requests: [], slowMs: 6000, catalog: goodCatalog() };
  const server = createServer((req, res) => {
    state.requests.push(req.url);
    const cors = { "Access-Control-Allow-Origin": "*", "Access-Control-Allow-Headers": "Authorization, Content-Type", "Access-Control-Allow-Methods": "GET, POST, DELETE, OPTIONS" };
    if (req.method === "OPTIONS") {
      res.writeHead(204, cors);
      res.end();
      return;
    }
    const url = new URL(req.url ?? "/", "http://x");
    if (url.pathname !== "/api/catalog") {
      res.writeHead(404, { ...cors, "Content-Type": "application/json" });
      res.end("{}");
      return;
    }
    const send = (status, type, body) => {
      res.writeHead(status, { ...cors, "Content-Type": type });
      res.end(body);
    };
    switch (state.mode) {
      case "500": send(500, "application/json", JSON.stringify({ error: "boom" })); break;
      case "nonjson": send(200, "text/html", "<html>maintenance</html>"); break;
      case "empty": send(200, "application/json", JSON.stringify({ tracks: [] })); break;
      case "slow": setTimeout(() => send(200, "application/json", JSON.stringify(state.catalog)), state.slowMs); break;
      default: send(200, "application/json", JSON.stringify(state.catalog));
    }
  });
  const bound = await listen(server, port);
  return { server, state, origin: `http://${HOST}:${bound}`, close: () => new Promise((r) => { server.closeAllConnections?.(); server.close(r); }) };
}
