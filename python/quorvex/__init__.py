"""Device-control toolkit for millimetre-wave radio equipment."""
