"""Example backend for the Marlowix launcher."""
