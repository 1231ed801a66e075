// Init script for the page: a fake desktop host object that records every invoke and can send events.
// Answers come from window.__fakeHostConfig (set before this script by the test), keyed by command.
(() => {
  const cfg = window.__fakeHostConfig || {};
  const calls = [];
  const listeners = new Map();
  const defaults = {
    cmd_get_runtime_info: { version: "1.0.4", os: "linux", arch: "x86_64", sampleRate: 48000, audioDevice: "Test Sink", audioActive: true },
  };
  const answer = (cmd, args) => {
    const rule = (cfg.answers || {})[cmd];
    if (rule && rule.error) return { delay: rule.delay || 0, error: rule.error };
    if (rule && "value" in rule) return { delay: rule.delay || 0, value: rule.value };
    if (rule && rule.track) {
      const frames = rule.track.totalFrames;
      return { delay: rule.delay || 0, value: { totalFrames: frames, sampleRate: 48000, durationSec: frames / 48000, title: args.title || args.trackId || "track", isLocalFile: false, analysis: null } };
    }
    if (cmd in defaults) return { delay: 0, value: defaults[cmd] };
    if (/^cmd_load_/.test(cmd)) {
      return { delay: (rule && rule.delay) || 0, value: { totalFrames: 48000 * 16, sampleRate: 48000, durationSec: 16, title: args.title || args.trackId, isLocalFile: false, analysis: null } };
    }
    return { delay: 0, value: null };
  };
  const fake = {
    calls,
    emit(event, payload) {
      // Like the desktop host, handlers get the payload itself.
      for (const h of listeners.get(event) || []) h(payload);
    },
    listenerCount(event) {
      return (listeners.get(event) || []).length;
    },
  };
  window.__fakeHost = fake;
  window.__OVRIN__ = {
    invoke(cmd, args) {
      calls.push({ cmd, args: args === undefined ? null : JSON.parse(JSON.stringify(args)), t: performance.now() });
      const a = answer(cmd, args || {});
      return new Promise((resolve, reject) => {
        setTimeout(() => (a.error ? reject(a.error) : resolve(a.value)), a.delay);
      });
    },
    listen(event, handler) {
      calls.push({ cmd: `listen:${event}`, args: null, t: performance.now() });
      const list = listeners.get(event) || [];
      list.push(handler);
      listeners.set(event, list);
      return Promise.resolve(() => {
        const l = listeners.get(event) || [];
        listeners.set(event, l.filter((h) => h !== handler));
      });
    },
  };
})();
