"""Clients of the toolkit's database service."""
