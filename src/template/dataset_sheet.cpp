// The dataset sheet: a dataset exported to a temporary worksheet file and opened as a
// second workbook, from which the table step pastes columns.
