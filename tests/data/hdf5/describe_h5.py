#!/usr/bin/python3
"""Describes an HDF5 file as JSON, read with h5py, for the save-file tests.

Every group and dataset by path: datasets with dtype, shape, maximum shape,
chunk shape, compound member offsets, string encodings and values;
attributes with their values and, for strings, encoding and whether they are
variable-length. NaN is written as the text "nan".
"""
import json
import math
import sys

import h5py
import numpy as np


def plain(value):
    if isinstance(value, bytes):
        return value.decode("utf-8", "replace")
    if isinstance(value, np.ndarray):
        return [plain(v) for v in value.tolist()] if value.dtype.fields is None else [plain(v) for v in value]
    if isinstance(value, np.void):
        return {name: plain(value[name]) for name in value.dtype.names}
    if isinstance(value, (list, tuple)):
        return [plain(v) for v in value]
    if isinstance(value, np.generic):
        value = value.item()
    if isinstance(value, float) and math.isnan(value):
        return "nan"
    return value


def string_info(dtype):
    info = h5py.check_string_dtype(dtype)
    if info is None:
        return None
    return {"encoding": info.encoding, "variable": info.length is None}


def attrs_of(obj):
    out = {}
    for name in obj.attrs:
        attr = obj.attrs.get_id(name)
        out[name] = {
            "value": plain(obj.attrs[name]),
            "string": string_info(attr.dtype),
            "dtype": str(attr.dtype),
            "scalar": attr.shape == (),
        }
    return out


def main(path):
    result = {"groups": {}, "datasets": {}}
    with h5py.File(path, "r") as f:
        result["groups"]["/"] = {"attrs": attrs_of(f)}

        def visit(name, obj):
            full = "/" + name
            if isinstance(obj, h5py.Group):
                result["groups"][full] = {"attrs": attrs_of(obj)}
                return
            d = {
                "dtype": str(obj.dtype),
                "shape": list(obj.shape),
                "maxshape": [(-1 if m is None else m) for m in obj.maxshape],
                "chunks": list(obj.chunks) if obj.chunks else None,
                "compression": obj.compression,
                "string": string_info(obj.dtype),
                "itemsize": obj.dtype.itemsize,
            }
            if obj.dtype.fields is not None:
                d["fields"] = {
                    n: {"offset": off, "dtype": str(t), "string": string_info(t)}
                    for n, (t, off) in obj.dtype.fields.items()
                }
            data = obj[()]
            if obj.dtype.fields is not None:
                d["values"] = [plain(r) for r in np.atleast_1d(data)]
            else:
                d["values"] = plain(np.asarray(data).reshape(-1)) if obj.size else []
            result["datasets"][full] = d

        f.visititems(visit)
    json.dump(result, sys.stdout)


if __name__ == "__main__":
    main(sys.argv[1])
