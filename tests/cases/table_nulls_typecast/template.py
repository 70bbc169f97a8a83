# The template of table_nulls, filled with ShowNullAs = nsTypeCast: a null number is
# written as its typed value 0, a null text as the empty text of its conversion.
import os
import runpy
import sys

runpy.run_path(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "table_nulls", "template.py"),
               run_name="__main__")
