#!/usr/bin/python3
"""Prints the JSON text-form fixture (tests/common/data/json_dumps.txt).

Lines:
  float <16 hex digits of the IEEE bits>\t<repr>
  value <json.dumps(v)>\t<json.dumps(v, separators=(",", ":"))>\t<json.dumps(v, ensure_ascii=False)>
  indented <json.dumps(v)>\t<json.dumps(v, indent=2), itself as a JSON string>
"""
import json
import math
import random
import struct


def bits(x):
    return struct.pack(">d", x).hex()


def floats():
    out = [0.0, -0.0, 1.0, -1.0, 0.1, 0.2, 0.3, 1 / 3, 2 / 3, 2.675, 0.125, 1e-4, 1e-5, 0.00012345,
           1.5e-5, 123456789.0, 1e15, 9999999999999998.0, 1e16, 1.2345e16, 1e22, 1e23, 1.5e300,
           -1.5e-300, 5e-324, 2.2250738585072014e-308, 1.7976931348623157e308, 3.141592653589793,
           100.0, 1234.5, 0.5, 1e-7, 12345678901234567890.0, 4.35, 35040.0, 52.5, -273.15,
           float("nan"), float("inf"), float("-inf")]
    for e in range(-30, 31):
        out.append(10.0 ** e)
        out.append(1.5 * 10.0 ** e)
    rnd = random.Random(20261215)
    for _ in range(300):
        out.append(struct.unpack(">d", rnd.getrandbits(64).to_bytes(8, "big"))[0])
    for _ in range(200):
        out.append(rnd.uniform(-1e6, 1e6))
        out.append(round(rnd.uniform(-1000, 1000), rnd.randint(0, 6)))
    return out


def values():
    return [
        None, True, False, 0, -1, 12345678901234, -9223372036854775808, 18446744073709551615,
        "", "plain", "quote \" backslash \\ slash /", "\n\r\t\b\f", "\x00\x01\x1f\x7f",
        "caf\u00e9", "\u2192 arrow", "\U0001F600 face", "EDDF\u2192KJFK", "\u00ff\u0100\uffff",
        [], {}, [1, 2.5, "x", None, True], {"a": 1, "b": [1, 2, {"c": -0.0}]},
        {"lat": 50.033333, "lon": 8.570556, "alt_ft": 35000.0, "vs_fpm": -1500.0, "t": 1e-05},
        {"nested": {"deeper": {"deepest": [[], [{}]]}}}, {"k\u00e9y": "v\u00e4l", "": ""},
        [float("nan"), float("inf"), float("-inf")], [1e16, 1e-5, 123.0, 0.1 + 0.2],
    ]


def main():
    for x in floats():
        print("float %s\t%s" % (bits(x), repr(x)))
    for v in values():
        print("value %s\t%s\t%s" % (json.dumps(v), json.dumps(v, separators=(",", ":")),
                                    json.dumps(v, ensure_ascii=False)))
    for v in values():
        print("indented %s\t%s" % (json.dumps(v), json.dumps(json.dumps(v, indent=2))))


if __name__ == "__main__":
    main()
