#!/usr/bin/python3
"""Reads a CSV file of the saver with Python's csv module and prints its rows
for the tests: fields separated by 0x1f, rows by 0x1e.

usage: read_csv.py FILE SEPARATOR   (SEPARATOR "\\t" stands for a tab)
A separator of several characters is read as its first character followed by
skipped spaces ("; ")."""
import csv
import sys

path, separator = sys.argv[1], sys.argv[2]
if separator == "\\t":
    separator = "\t"
with open(path, newline="", encoding="utf-8") as f:
    reader = csv.reader(f, delimiter=separator[0], quotechar='"', doublequote=True,
                        skipinitialspace=len(separator) > 1, strict=True)
    rows = ["\x1f".join(row) for row in reader]
sys.stdout.write("\x1e".join(rows))
