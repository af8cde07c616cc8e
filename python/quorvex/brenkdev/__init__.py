"""Device drivers and table managers; the compiled modules live beside this file."""
