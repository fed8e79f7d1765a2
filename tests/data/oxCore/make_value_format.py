#!/usr/bin/python3
"""Golden texts of the log value and SI prefix formatting, printed by Python's
% operator (which follows the C printf rules).

  value_format.txt  one case per line, fields separated by tabs:
                    "log", usePrefix (0/1), unit, precision, value (float.hex),
                    number, prefix; or
                    "si", unit, value (float.hex), prefix, factor (float.hex).

Run from this folder with Debian's python3:
  /usr/bin/python3 make_value_format.py
"""
import math

LARGE = [(24, "Y", "e24", 1e-24), (21, "Z", "e21", 1e-21), (15, "P", "e15", 1e-15),
         (12, "T", "e12", 1e-12), (9, "G", "e9", 1e-9), (6, "M", "e6", 1e-6), (3, "k", "e3", 1e-3)]
SMALL = [(-2, "m", "e-3", 1e3), (-5, "&#956;", "e-6", 1e6), (-8, "n", "e-9", 1e9),
         (-11, "p", "e-12", 1e12), (-14, "f", "e-15", 1e15), (-17, "a", "e-18", 1e18),
         (-20, "z", "e-21", 1e21)]


def si_prefix(value, unit):
    power = "&#178;" in unit or "&#179;" in unit or "^" in unit
    a = abs(value)
    if a == 0 or math.isinf(a) or math.isnan(a) or a < 2.2250738585072014e-308:
        return "", 1.0
    e = math.trunc(math.log10(a))
    pick = lambda row: (row[2] if power else row[1], row[3])
    for row in LARGE:
        if e >= row[0]:
            return pick(row)
    if e >= 0 and a >= 1:
        return "", 1.0
    for row in SMALL:
        if e >= row[0]:
            return pick(row)
    return pick((0, "y", "e-24", 1e24))


def drop_after_e(text, marker, following):
    e = text.find("e")
    if e < 0:
        return text
    m = text.find(marker, e)
    if m < 0:
        return text
    at = m + 1 if following else m
    return text[:at] + text[at + 1:]


def log_value(use_prefix, unit, precision, value):
    if unit == "Hz":
        precision = 12
    if math.isnan(value):
        return "%14s" % "NaN", ""
    if use_prefix:
        prefix, factor = si_prefix(value, unit)
        return "% 14.*f" % (precision, value * factor), prefix
    a = abs(value)
    if a == 0 or 1e-8 <= a < 1e11:
        text = "% 14.*f" % (precision, value)
    elif 1e11 <= a < 1e100:
        text = drop_after_e("% 14.8e" % value, "+", False)
    elif a >= 1e100:
        text = drop_after_e("% 14.7e" % value, "+", False)
    elif 1e-9 <= a < 1e-8:
        text = drop_after_e("% 14.8e" % value, "-", True)
    elif 1e-99 <= a < 1e-9:
        text = "% 14.7e" % value
    else:
        text = "% 14.6e" % value
    return text[:27], ""


VALUES = [0.0, -0.0, 1.0, -1.0, 0.5, 0.001, 0.0011, 0.01, 12.5, 999.999, 1000.0, 123456.789,
          -2.5e6, 1e9, 9.99e10, 1e11, 1.23456789e11, -9.87654321e99, 1e100, -1.2345679e100, 1e300,
          1.7976931348623157e308, 1e-8, 9.99e-9, 5.12345678e-9, 1e-9, -1e-10, 3e-50, 1e-99, 1e-100,
          2.2250738585072014e-308, 5e-324, 1e15, 3e20, 1e21, 1e24, 1e30, 1e-21, 2e-25,
          float("inf"), float("-inf"), float("nan")]
UNITS = ["", "Hz", "V", "m&#178;", "V^2/Hz", "s&#179;"]

with open("value_format.txt", "w") as out:
    for unit in UNITS:
        for value in VALUES:
            prefix, factor = si_prefix(value, unit)
            out.write("si\t%s\t%s\t%s\t%s\n" % (unit, value.hex(), prefix, factor.hex()))
    for use_prefix in (0, 1):
        for unit in ["", "Hz", "V", "m&#178;"]:
            for precision in (9, 3, 0):
                for value in VALUES:
                    number, prefix = log_value(use_prefix, unit, precision, value)
                    out.write("log\t%d\t%s\t%d\t%s\t%s\t%s\n" % (use_prefix, unit, precision, value.hex(),
                                                                 number, prefix))
