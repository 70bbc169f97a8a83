// Table expansion: a table tag grows its template row over the records of a dataset,
// pasting whole columns from the dataset sheet.
#pragma once
