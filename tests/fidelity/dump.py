"""Prints what an author sees of a report, in a form two writers' files can be compared in.

python3 dump.py REPORT.xlsx

Per sheet: each non-empty or formatted cell with its value or formula and the parts of its
format an author sets (bold, italic, font colour, fill, borders, alignment, wrap, number
format), the merged ranges, row heights that differ from the default, hidden rows, manual
page breaks, the anchors of pictures, the print area, conditional formats and their rules.
Colours are compared as RGB; what a writer adds of its own (theme fonts, default
sizes) is left out.
"""
import sys

from openpyxl import load_workbook


def colour(c):
    if c is None or c.type != "rgb" or c.rgb in (None, "00000000"):
        return ""
    return c.rgb[-6:]


def fmt(cell):
    f, parts = cell.font, []
    if f.b:
        parts.append("bold")
    if f.i:
        parts.append("italic")
    if colour(f.color) not in ("", "000000"):
        parts.append("color=" + colour(f.color))
    if cell.fill.fill_type == "solid":
        parts.append("fill=" + colour(cell.fill.fgColor))
    for side in ("left", "right", "top", "bottom"):
        s = getattr(cell.border, side)
        if s is not None and s.style:
            parts.append("%s=%s" % (side, s.style))
    a = cell.alignment
    if a.horizontal and a.horizontal != "general":
        parts.append("h=" + a.horizontal)
    if a.vertical and a.vertical != "bottom":
        parts.append("v=" + a.vertical)
    if a.wrap_text:
        parts.append("wrap")
    if cell.number_format not in ("General", "general"):
        parts.append('"%s"' % cell.number_format)
    return " ".join(parts)


def value(v):
    if isinstance(v, float) and v == int(v):
        v = int(v)
    return repr(v)


wb = load_workbook(sys.argv[1])
for ws in wb.worksheets:
    print("sheet", ws.title)
    for row in ws.iter_rows():
        for cell in row:
            shown = fmt(cell)
            if cell.value is None and not shown:
                continue
            print(" ", cell.coordinate, value(cell.value), shown)
    for merged in sorted(str(m) for m in ws.merged_cells.ranges):
        print("  merged", merged)
    for r, dim in sorted(ws.row_dimensions.items()):
        if dim.hidden:
            print("  hidden row", r)
        # Writers fit rows differently; what counts is which rows stand taller than a line.
        if dim.height is not None and dim.height > 20:
            print("  tall row", r)
    for brk in ws.row_breaks.brk:
        print("  page break after row", brk.id)
    for image in ws._images:
        m = image.anchor._from
        print("  picture at", "%s%d" % (chr(ord("A") + m.col), m.row + 1))
    if ws.print_area:
        print("  print area", ws.print_area)
    for rng, rules in ws.conditional_formatting._cf_rules.items():
        for rule in rules:
            print("  conditional format", rng.sqref, rule.type, rule.formula)
