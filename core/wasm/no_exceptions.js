// The browser build does not support C++ exceptions. A throw (only the library's own
// length checks can raise one) ends the call as an abort, so callers see an Error
// whose message says what happened instead of a bare number. The exception object's
// storage comes from the module itself (runtime_support.cpp).
mergeInto(LibraryManager.library, {
  __cxa_throw__deps: [],
  __cxa_throw: function() {
    abort('C++ exception thrown; exceptions are not supported');
  },
});
