// The core in a real browser: on the page's main thread and inside an audio worklet,
// both fed the way the studio page feeds them (glue text turned into a function body,
// module bytes handed to instantiateWasm). Headless Chromium renders through an
// OfflineAudioContext, so no audio device is needed.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { once } from 'node:events';
import { mkdtempSync, rmSync } from 'node:fs';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { readGlueText, readModuleBytes } from './core_module.mjs';

const chromium = process.env.OVRIN_CHROMIUM ?? '/usr/bin/chromium';
const RENDER_FRAMES = 8192;

// Prepares the glue as the page does, with the literal standing in for import.meta.url.
const prepareGlue = String.raw`
function glueBody(text, url) {
  return text.split('import.meta.url').join(JSON.stringify(url))
    .replace(/export\s+default\s+createOvrinCoreModule\s*;?/, 'return createOvrinCoreModule;');
}
function instantiate(factory, bytes) {
  return new Promise((resolve, reject) => {
    factory({
      instantiateWasm(imports, receive) {
        WebAssembly.instantiate(bytes, imports).then((r) => receive(r.instance, r.module), reject);
        return {};
      },
    }).then(resolve, reject);
  });
}`;

// A stand-in for the studio's worklet: starts the core from the message, plays one
// stem of a 330 Hz tone in 256-frame pieces and reports telemetry every 2048 frames.
const processorScript = `${prepareGlue}
class CoreCheckProcessor extends AudioWorkletProcessor {
  constructor() {
    super();
    this.ready = false;
    this.counter = 0;
    this.port.onmessage = (e) => this.init(e.data).catch((err) =>
      this.port.postMessage({ type: 'error', message: String(err) }));
  }
  async init({ jsSource, wasmBytes }) {
    const factory = new Function(glueBody(jsSource, 'https://studio.example/wasm/ovrin_core_wasm.js'))();
    const mod = await instantiate(factory, wasmBytes);
    const eng = mod._ovrin_engine_create(sampleRate, 256);
    const frames = 44100;
    const left = mod._malloc(frames * 4);
    const right = mod._malloc(frames * 4);
    const lefts = mod._malloc(4);
    const rights = mod._malloc(4);
    const tone = new Float32Array(mod.HEAPU8.buffer, left, frames);
    for (let i = 0; i < frames; i++) tone[i] = 0.4 * Math.sin((2 * Math.PI * 330 * i) / sampleRate);
    new Float32Array(mod.HEAPU8.buffer, right, frames).set(tone);
    mod.HEAP32[lefts >> 2] = left;
    mod.HEAP32[rights >> 2] = right;
    const loadRc = mod._ovrin_engine_load_stems(eng, 1, BigInt(frames), lefts, rights);
    [left, right, lefts, rights].forEach((p) => mod._free(p));
    const playRc = mod._ovrin_engine_set_playing(eng, 1);
    const text = mod._malloc(64);
    mod._ovrin_key_name(1, 0, text, 64);
    const keyName = mod.UTF8ToString(text);
    mod._free(text);
    Object.assign(this, { mod, eng, outL: mod._malloc(1024), outR: mod._malloc(1024), tel: mod._malloc(64) });
    this.ready = true;
    this.port.postMessage({
      type: 'ready', eng, loadRc, playRc, keyName,
    });
  }
  process(inputs, outputs) {
    if (!this.ready) return true;
    const [left, right] = outputs[0];
    for (let done = 0; done < left.length;) {
      const piece = Math.min(256, left.length - done);
      this.mod._ovrin_engine_process(this.eng, this.outL, this.outR, piece);
      left.set(new Float32Array(this.mod.HEAPU8.buffer, this.outL, piece), done);
      right.set(new Float32Array(this.mod.HEAPU8.buffer, this.outR, piece), done);
      done += piece;
    }
    this.counter += left.length;
    if (this.counter >= 2048) {
      this.counter = 0;
      this.mod._ovrin_engine_get_telemetry(this.eng, this.tel);
      const view = new DataView(this.mod.HEAPU8.buffer, this.tel, 64);
      this.port.postMessage({ type: 'telemetry', playheadFrame: Number(view.getBigInt64(0, true)),
        totalFrames: Number(view.getBigInt64(8, true)), phase: view.getInt32(32, true) });
    }
    return true;
  }
}
registerProcessor('core-check-processor', CoreCheckProcessor);
`;

const pageScript = `${prepareGlue}
const report = (result) => fetch('/result', { method: 'POST', body: JSON.stringify(result) });
(async () => {
  const result = {};
  const [jsSource, wasmBytes] = await Promise.all([
    fetch('/wasm/ovrin_core_wasm.js?v=1.0.4-countin').then((r) => r.text()),
    fetch('/wasm/ovrin_core_wasm.wasm?v=1.0.4-countin').then((r) => r.arrayBuffer()),
  ]);

  const factory = new Function(glueBody(jsSource, location.origin + '/wasm/ovrin_core_wasm.js'))();
  const main = await instantiate(factory, wasmBytes.slice(0));
  const text = main._malloc(64);
  main._ovrin_key_name(1, 0, text, 64);
  result.mainKeyName = main.UTF8ToString(text);
  const frames = 6 * 44100;
  const samples = main._malloc(frames * 4);
  const analysis = main._malloc(32768);
  const click = new Float32Array(main.HEAPU8.buffer, samples, frames);
  for (let beat = 0; beat < frames; beat += 22050) {
    for (let i = 0; i < 1300; i++) click[beat + i] = 0.8 * Math.exp(-i / 220) * Math.sin(2 * Math.PI * 1000 * i / 44100);
  }
  result.analysisRc = main._ovrin_analyze_audio(samples, samples, BigInt(frames), 44100, analysis, 32768);
  result.analysis = JSON.parse(main.UTF8ToString(analysis));

  const ctx = new OfflineAudioContext(2, ${RENDER_FRAMES}, 44100);
  await ctx.audioWorklet.addModule('/worklet/core-check-processor.js');
  const node = new AudioWorkletNode(ctx, 'core-check-processor',
    { numberOfInputs: 0, numberOfOutputs: 1, outputChannelCount: [2] });
  node.connect(ctx.destination);
  const telemetry = [];
  let lastTelemetry;
  const ended = new Promise((resolve) => { lastTelemetry = resolve; });
  const ready = new Promise((resolve) => {
    node.port.onmessage = ({ data }) => {
      if (data.type === 'telemetry') {
        telemetry.push(data);
        if (data.playheadFrame >= ${RENDER_FRAMES}) lastTelemetry();
      } else {
        resolve(data);
      }
    };
  });
  const bytes = wasmBytes.slice(0);
  node.port.postMessage({ type: 'init', jsSource, wasmBytes: bytes }, [bytes]);
  result.worklet = await ready;
  const rendered = await ctx.startRendering();
  result.renderedPeak = rendered.getChannelData(0).reduce((m, v) => Math.max(m, Math.abs(v)), 0);
  await Promise.race([ended, new Promise((resolve) => setTimeout(resolve, 5000))]);
  result.telemetry = telemetry;
  await report(result);
})().catch((err) => report({ failed: String(err && err.stack || err) }));
`;

function serve(onResult) {
  const files = {
    '/': ['text/html', '<!doctype html><meta charset="utf-8"><script src="/page.js"></script>'],
    '/page.js': ['text/javascript', pageScript],
    '/worklet/core-check-processor.js': ['text/javascript', processorScript],
    '/wasm/ovrin_core_wasm.js': ['text/javascript', readGlueText()],
    '/wasm/ovrin_core_wasm.wasm': ['application/wasm', Buffer.from(readModuleBytes())],
  };
  const server = createServer((req, res) => {
    const url = new URL(req.url, 'http://localhost');
    if (req.method === 'POST' && url.pathname === '/result') {
      let body = '';
      req.on('data', (chunk) => { body += chunk; });
      req.on('end', () => { res.end(); onResult(JSON.parse(body)); });
      return;
    }
    const file = files[url.pathname];
    if (!file) { res.writeHead(404).end(); return; }
    res.writeHead(200, { 'Content-Type': file[0] }).end(file[1]);
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server)));
}

test('the core runs on a page main thread and inside an audio worklet', { timeout: 90_000 }, async () => {
  let resolveResult;
  const resultArrived = new Promise((resolve) => { resolveResult = resolve; });
  const server = await serve(resolveResult);
  const profile = mkdtempSync(path.join(tmpdir(), 'ovrin-chromium-'));
  const args = ['--headless=new', '--disable-gpu', '--no-first-run', '--no-default-browser-check',
    `--user-data-dir=${profile}`, `http://127.0.0.1:${server.address().port}/`];
  if (process.getuid?.() === 0) args.unshift('--no-sandbox');
  // Its own process group, so that the browser and its helpers end together.
  const browser = spawn(chromium, args, { stdio: 'ignore', detached: true });
  const browserFailed = new Promise((_, reject) => {
    browser.on('error', (e) => reject(new Error(`cannot start ${chromium}: ${e.message}`)));
    browser.on('exit', (code) => reject(new Error(`${chromium} ended early with code ${code}`)));
  });
  try {
    const result = await Promise.race([resultArrived, browserFailed]);
    assert.equal(result.failed, undefined, result.failed);

    assert.equal(result.mainKeyName, 'Db Major');
    assert.equal(result.analysisRc, 0);
    assert.equal(result.analysis.bpm, 120);
    assert.equal(result.analysis.analysis_source, 'mix');

    const { worklet } = result;
    assert.equal(worklet.type, 'ready', worklet.message);
    assert.notEqual(worklet.eng, 0);
    assert.equal(worklet.loadRc, 0);
    assert.equal(worklet.playRc, 0);
    assert.equal(worklet.keyName, 'Db Major');

    assert.ok(result.renderedPeak > 0.2, `rendered peak ${result.renderedPeak}`);
    const last = result.telemetry.at(-1);
    assert.deepEqual(last, { type: 'telemetry', playheadFrame: RENDER_FRAMES, totalFrames: 44100, phase: 1 });
  } finally {
    browser.removeAllListeners('exit');
    if (browser.pid !== undefined && browser.exitCode === null) {
      const exited = once(browser, 'exit');
      process.kill(-browser.pid, 'SIGKILL');
      await exited;
    }
    server.close();
    rmSync(profile, { recursive: true, force: true, maxRetries: 5, retryDelay: 200 });
  }
});
