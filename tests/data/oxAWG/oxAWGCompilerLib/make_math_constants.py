# Writes math_constants.txt: the sequencer language's maths constants as
# python3's math module gives them, one "NAME repr" per line. Run by hand
# with /usr/bin/python3; the tests only read the output.
import math
import os

rows = [
    ("M_E", math.e),
    ("M_LOG2E", math.log2(math.e)),
    ("M_LOG10E", math.log10(math.e)),
    ("M_LN2", math.log(2)),
    ("M_LN10", math.log(10)),
    ("M_PI", math.pi),
    ("M_PI_2", math.pi / 2),
    ("M_PI_4", math.pi / 4),
    ("M_1_PI", 1 / math.pi),
    ("M_2_PI", 2 / math.pi),
    ("M_2_SQRTPI", 2 / math.sqrt(math.pi)),
    ("M_SQRT2", math.sqrt(2)),
    ("M_SQRT1_2", math.sqrt(0.5)),
]
here = os.path.dirname(os.path.abspath(__file__))
with open(os.path.join(here, "math_constants.txt"), "w") as out:
    for name, value in rows:
        out.write("%s %s\n" % (name, value.hex()))
