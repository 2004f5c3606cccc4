"""Imports the native module and prints what it offers so far."""

import zeltorane_native

print(f"module:  {zeltorane_native.__name__} {zeltorane_native.__version__}")
print(f"about:   {zeltorane_native.__doc__}")
print(f"file:    {zeltorane_native.__file__}")
public = sorted(name for name in dir(zeltorane_native) if not name.startswith("_"))
print(f"classes: {', '.join(public) if public else '(none yet)'}")
