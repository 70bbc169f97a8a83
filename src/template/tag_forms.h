// The tag texts the steps compose from the marks in force and look for: the one place
// that says what a custom value, field, sum, count, table, table end, column block and split mark
// look like, for the steps that fill them and for the reading of a template that tells them apart
// (template_scan.h). Includes nothing from report/ or spreadsheet/.
#pragma once

#include <string>
#include <string_view>

#include "tabulon/data/report_settings.h"

namespace tabulon::tmpl {

/// "<#NAME>": a custom value, put in by pieces.
inline std::string CustomTag(const TKdMarks& marks, std::string_view name) {
  return marks.Prefix + std::string(name) + marks.Postfix;
}
/// "<##NAME>": a custom value, put in with one replacement.
inline std::string SinglePieceTag(const TKdMarks& marks, std::string_view name) {
  return marks.Prefix + "#" + std::string(name) + marks.Postfix;
}
/// "<#DS.": the opening of every field tag of the dataset, which the field's name and the
/// postfix follow.
inline std::string FieldTagStart(const TKdMarks& marks, std::string_view dsName) {
  return marks.Prefix + std::string(dsName) + ".";
}
/// "SUM(<#DS.FIELD>)" from a field tag's opening and closing.
inline std::string SumTag(std::string_view tagStart, std::string_view field,
                          std::string_view tagEnd) {
  return "SUM(" + std::string(tagStart) + std::string(field) + std::string(tagEnd) + ")";
}
/// "SUM(<#DS.": what every sum of the dataset begins with.
inline std::string SumTagStart(std::string_view tagStart) {
  return "SUM(" + std::string(tagStart);
}
/// "COUNT(<#DS.*>)".
inline std::string CountTag(std::string_view tagStart, std::string_view tagEnd) {
  return "COUNT(" + std::string(tagStart) + "*" + std::string(tagEnd) + ")";
}
/// "<#table:": the opening of every table tag, which the dataset's name and the postfix
/// follow.
inline std::string TableTagStart(const TKdMarks& marks) {
  return marks.Prefix + "table:";
}
/// "<#table:DS>".
inline std::string TableTag(const TKdMarks& marks, std::string_view dsName) {
  return TableTagStart(marks) + std::string(dsName) + marks.Postfix;
}
/// "<#/table>": the end of a table's columns in its tag row.
inline std::string TableEndTag(const TKdMarks& marks) {
  return marks.Prefix + "/table" + marks.Postfix;
}
/// "<#columns:": the opening of every column block's tag, as a table's.
inline std::string ColumnsTagStart(const TKdMarks& marks) {
  return marks.Prefix + "columns:";
}
/// "<#columns:DS>".
inline std::string ColumnsTag(const TKdMarks& marks, std::string_view dsName) {
  return ColumnsTagStart(marks) + std::string(dsName) + marks.Postfix;
}
/// "<#/columns>": the end of a column block's rows in its tag column.
inline std::string ColumnsEndTag(const TKdMarks& marks) {
  return marks.Prefix + "/columns" + marks.Postfix;
}
/// "<#each:": the opening of a record block's tag, which the dataset's name, options and
/// the postfix follow.
inline std::string EachTagStart(const TKdMarks& marks) {
  return marks.Prefix + "each:";
}
/// "<#group:": the opening of a group's tag, which DS.FIELD, options and the postfix follow.
inline std::string GroupTagStart(const TKdMarks& marks) {
  return marks.Prefix + "group:";
}
/// "<#/each>" and "<#/group>": the ends of a record block's and a group's rows.
inline std::string EachEndTag(const TKdMarks& marks) {
  return marks.Prefix + "/each" + marks.Postfix;
}
inline std::string GroupEndTag(const TKdMarks& marks) {
  return marks.Prefix + "/group" + marks.Postfix;
}
/// The data pool's keyword that opens a repeat block, which the dataset's name and ">"
/// follow.
inline constexpr std::string_view kRepeatBlockOpen = "<REPFOR:";
/// "<REPFOR:DS>": the opening of the data pool's repeat block over the dataset.
inline std::string RepeatBlockStart(std::string_view dsName) {
  return std::string(kRepeatBlockOpen) + std::string(dsName) + ">";
}
/// "<#SPLIT": the split mark's opening; anything up to the postfix may follow it.
inline std::string SplitTagStart(const TKdMarks& marks) {
  return marks.Prefix + "SPLIT";
}

} // namespace tabulon::tmpl
