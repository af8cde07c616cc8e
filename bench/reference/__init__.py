"""Pure-Python implementations of the same behaviour, for the benchmarks to time against."""
