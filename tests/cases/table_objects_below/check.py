# Five records: the tag row goes and four rows come in under the template row, so what
# stood on rows 5 to 8 stands on rows 8 to 11, and every range that ended on the template
# row (4) ends on the last data row (7).
import sys
import zipfile

import openpyxl

path = sys.argv[1]
wb = openpyxl.load_workbook(path)
ws = wb["Report"]
problems = []


def expect(what, got, want):
    if got != want:
        problems.append("%s: %r, expected %r" % (what, got, want))


expect("total", ws["G8"].value, "=SUM(G3:G7)")
expect("signature", ws["B9"].value, "Signed:")
expect("page breaks", [b.id for b in ws.row_breaks.brk], [9])
expect("hidden rows", sorted(r for r, d in ws.row_dimensions.items() if d.hidden), [10])
expect("picture row", [i.anchor._from.row + 1 for i in ws._images], [11])
expect("chart row", [c.anchor._from.row + 1 for c in ws._charts], [11])
expect("list object", [t.ref for t in ws.tables.values()], ["B2:G7"])
summary = wb["Summary"]
expect("summary formula", summary["B1"].value, "=MAX(Report!$G$3:$G$7)")
expect("summary rule", [r.formula for rules in summary.conditional_formatting._cf_rules.values()
                        for r in rules], [["B1>=MAX(Report!$G$3:$G$7)"]])
with zipfile.ZipFile(path) as z:
    chart_xml = z.read(next(n for n in z.namelist() if n.startswith("xl/charts/chart"))).decode()
    cache_xml = z.read(next(n for n in z.namelist()
                            if n.startswith("xl/pivotCache/pivotCacheDefinition"))).decode()
expect("chart series", "Report!$G$3:$G$7" in chart_xml or "'Report'!$G$3:$G$7" in chart_xml, True)
expect("pivot source", 'ref="B2:G7"' in cache_xml, True)
for p in problems:
    print(p)
sys.exit(1 if problems else 0)
