#!/usr/bin/python3
"""Checks JSON documents against a JSON Schema (draft 2020-12) with python3-jsonschema.
   validate_json.py SCHEMA FILE...   exit status 1 and the first problem of each failing file."""
import json
import sys

import jsonschema

schema = json.load(open(sys.argv[1]))
validator = jsonschema.Draft202012Validator(schema)
failed = 0
for path in sys.argv[2:]:
    document = json.load(open(path))
    errors = sorted(validator.iter_errors(document), key=lambda e: list(e.path))
    if errors:
        failed += 1
        where = "/".join(str(p) for p in errors[0].path)
        print(f"{path}: {where}: {errors[0].message}", file=sys.stderr)
sys.exit(1 if failed else 0)
