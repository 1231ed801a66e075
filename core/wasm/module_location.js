// An AudioWorkletGlobalScope has no URL class, so the module's file name is joined to
// the loader's folder as text instead of being resolved with new URL(). Both page and
// worklet hand the module in through instantiateWasm; the name is never fetched.
if (!Module['locateFile']) {
  Module['locateFile'] = function(path, scriptDirectory) { return scriptDirectory + path; };
}
