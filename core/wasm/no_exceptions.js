// The browser build does not support C++ exceptions. A throw (only the library's own
// length checks can raise one) ends the call as an abort, so callers see an Error
// whose message says what happened instead of a bare number.
mergeInto(LibraryManager.library, {
  __cxa_allocate_exception__deps: [],
  __cxa_allocate_exception: function() {
    abort('C++ exception thrown; exceptions are not supported');
  },
  __cxa_throw__deps: [],
  __cxa_throw: function() {
    abort('C++ exception thrown; exceptions are not supported');
  },
});
