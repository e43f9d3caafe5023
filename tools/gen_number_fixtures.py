#!/usr/bin/python3
"""Prints the number fixture (tests/common/data/numbers.txt) from Python's own rules.

Lines (x and results as 16 hex digits of the IEEE bits):
  round <x> <ndigits> <round(x, ndigits)>      ndigits "-" means round(x) (a whole number)
  g <x> <precision>\t<"%.{precision}g" % x>
  fixed <x> <decimals>\t<f"{x:z.{decimals}f}">\t<f"{x:z,.{decimals}f}">
  int <x>\t<int(x) or "none" when it does not fit int64 or x is not finite>
"""
import math
import random
import struct


def bits(x):
    return struct.pack(">d", x).hex()


def samples():
    out = [0.0, -0.0, 0.5, -0.5, 1.5, 2.5, 3.5, -2.5, 2.675, 0.125, 0.375, 1.005, 2.345, 149.5, 150.0,
           250.0, 350.0, -250.0, 1049.9999, 35049.0, 35050.0, 9960.0, -40.0, -0.001, 0.0049, 1e-5,
           123456.789, 1234567.891, 1e15 + 0.5, 4503599627370495.5, 9007199254740993.0, 1e22, 1.5e300,
           5e-324, 1e-300, 9.995, 99.95, 0.045, 1.45, 12345.0, -12345.678, 1e300, 1.7976931348623157e308]
    rnd = random.Random(1215)
    for _ in range(150):
        out.append(rnd.uniform(-1e5, 1e5))
        out.append(round(rnd.uniform(-100, 100), 3))
        out.append(rnd.randint(-10**6, 10**6) / 8)
    return out


def main():
    special = [float("nan"), float("inf"), float("-inf")]
    for x in samples():
        print("round %s - %s" % (bits(x), bits(float(round(x)))))
        for nd in (-3, -2, -1, 0, 1, 2, 3, 5):
            print("round %s %d %s" % (bits(x), nd, bits(round(x, nd))))
    for x in samples() + special:
        for p in (1, 3, 6, 10, 17):
            print("g %s %d\t%s" % (bits(x), p, "%.*g" % (p, x)))
        for d in (0, 1, 2, 3):
            print("fixed %s %d\t%s\t%s" % (bits(x), d, format(x, "z.%df" % d), format(x, "z,.%df" % d)))
    for x in samples() + special + [9.2233720368547748e18, -9.2233720368547758e18, 9.2233720368547758e18,
                                    -9.2233720368547779e18, 1e19, -1.9, 1.9]:
        if math.isfinite(x) and -2**63 <= int(x) < 2**63:
            print("int %s\t%d" % (bits(x), int(x)))
        else:
            print("int %s\tnone" % bits(x))


if __name__ == "__main__":
    main()
