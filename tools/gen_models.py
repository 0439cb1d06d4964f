#!/usr/bin/python3
"""Writes the small ONNX models the tests run. Every tools/models/<family>.py has a
generate(out_dir) that writes its family's models with the exact input and output names,
element types and ranks the code expects."""
import importlib.util
import pathlib
import sys


def main() -> int:
    out = pathlib.Path(sys.argv[1])
    out.mkdir(parents=True, exist_ok=True)
    for script in sorted((pathlib.Path(__file__).parent / "models").glob("*.py")):
        spec = importlib.util.spec_from_file_location(script.stem, script)
        module = importlib.util.module_from_spec(spec)
        # Registered as an import would be: the processes a generator forks are handed its
        # functions by name.
        sys.modules[spec.name] = module
        spec.loader.exec_module(module)
        module.generate(out)
    return 0


if __name__ == "__main__":
    sys.exit(main())
