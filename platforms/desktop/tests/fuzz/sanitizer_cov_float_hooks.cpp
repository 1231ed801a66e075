// g++ traces floating-point comparisons too, but libFuzzer's runtime has no
// hooks for them; they carry nothing it could use, so they do nothing.
extern "C" void __sanitizer_cov_trace_cmpf(float, float) {}
extern "C" void __sanitizer_cov_trace_cmpd(double, double) {}
