#!/usr/bin/env python3
"""mkzip.py [--zip64] [--stub] ARCHIVE FILE...

A zip archive made by Python's zipfile rather than by zip, for tests that
want archives from other tools: with --zip64 every entry carries zip64
fields; with --stub the archive follows a self-extractor's stub, as
self-extracting archives do.
"""
import sys
import zipfile

args = sys.argv[1:]
zip64 = "--zip64" in args
stub = "--stub" in args
args = [a for a in args if not a.startswith("--")]
out, files = args[0], args[1:]
if stub:
    with open(out, "wb") as f:
        f.write(b"#!/bin/sh\necho this is a self-extractor stub\nexit 0\n")
        f.write(b"\0" * 200)
with zipfile.ZipFile(out, "a" if stub else "w", zipfile.ZIP_DEFLATED) as z:
    for name in files:
        with open(name, "rb") as src, z.open(name, "w", force_zip64=zip64) as dst:
            dst.write(src.read())
