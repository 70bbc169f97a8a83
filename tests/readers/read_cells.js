// Reads a workbook with one of the npm readers and prints what it sees in the form the
// tests compare, the same for every reader (read_cells.py prints it for openpyxl):
//
//   sheet N                       (1-based, in workbook order)
//   A1 n 12                       a number (a date reads as its serial number)
//   A2 s "text"                   a text, as a JSON string
//   A3 b true | A4 e #DIV/0!      a boolean, an error
//   A5 f C3*D3 n 18               a formula (without "="), then its stored value or "-"
//   merge B7:C7                   merged ranges, sorted, after the cells of the sheet
//
// Empty cells are left out, also styled ones.
//
//   node read_cells.js READER FILE    READER: exceljs, exceljs-stream, xlsx-populate, xlsx
'use strict';

const kEpoch = Date.UTC(1899, 11, 30);

// The shortest text that reads back as the number (Python's repr, but 3 for 3.0).
function number(value) {
  return String(value);
}

function fromDate(date) {
  return (date.getTime() - kEpoch) / 86400000;
}

// "n 12", "s \"x\"", ... for a plain value; null when there is none.
function plain(value) {
  if (value === null || value === undefined) {
    return null;
  }
  if (value instanceof Date) {
    return 'n ' + number(fromDate(value));
  }
  switch (typeof value) {
    case 'number':
      return 'n ' + number(value);
    case 'string':
      return 's ' + JSON.stringify(value);
    case 'boolean':
      return 'b ' + value;
    default:
      return null;
  }
}

function columnLetters(col) {
  let letters = '';
  for (let n = col; n > 0; n = Math.floor((n - 1) / 26)) {
    letters = String.fromCharCode(65 + ((n - 1) % 26)) + letters;
  }
  return letters;
}

// One sheet's lines: cells sorted by row and column, then merges sorted.
function sheetLines(index, cells, merges) {
  cells.sort((a, b) => a.row - b.row || a.col - b.col);
  const lines = ['sheet ' + index];
  for (const cell of cells) {
    lines.push(columnLetters(cell.col) + cell.row + ' ' + cell.text);
  }
  if (merges) {
    for (const merge of [...merges].sort()) {
      lines.push('merge ' + merge);
    }
  }
  return lines;
}

// An exceljs cell value: plain, {formula, result}, {richText}, {error}.
function exceljsValue(value) {
  if (value && typeof value === 'object' && !(value instanceof Date)) {
    if ('formula' in value || 'sharedFormula' in value) {
      const formula = value.formula !== undefined ? value.formula : value.sharedFormula;
      return 'f ' + formula + ' ' + (exceljsValue(value.result) || '-');
    }
    if (value.richText) {
      return 's ' + JSON.stringify(value.richText.map((run) => run.text).join(''));
    }
    if (value.error) {
      return 'e ' + value.error;
    }
    if (value.text !== undefined) {
      return 's ' + JSON.stringify(value.text);
    }
  }
  return plain(value);
}

function exceljsRowCells(ExcelJS, row, rowNumber, cells) {
  row.eachCell({ includeEmpty: false }, (cell, colNumber) => {
    if (cell.type === ExcelJS.ValueType.Merge) {
      return; // the hidden cells of a merged range repeat its first cell's value
    }
    const text = exceljsValue(cell.value);
    if (text !== null) {
      cells.push({ row: rowNumber, col: colNumber, text });
    }
  });
}

async function readExceljs(path) {
  const ExcelJS = require('exceljs');
  const workbook = new ExcelJS.Workbook();
  await workbook.xlsx.readFile(path);
  const lines = [];
  let index = 0;
  workbook.eachSheet((sheet) => {
    const cells = [];
    sheet.eachRow({ includeEmpty: false }, (row, rowNumber) =>
      exceljsRowCells(ExcelJS, row, rowNumber, cells),
    );
    lines.push(...sheetLines(++index, cells, sheet.model.merges || []));
  });
  return lines;
}

// The streaming reader sees cells row by row and keeps no merges.
async function readExceljsStream(path) {
  const ExcelJS = require('exceljs');
  const reader = new ExcelJS.stream.xlsx.WorkbookReader(path, {
    sharedStrings: 'cache',
    styles: 'cache',
    hyperlinks: 'ignore',
    worksheets: 'emit',
    entries: 'emit',
  });
  const sheets = [];
  for await (const sheet of reader) {
    const cells = [];
    for await (const row of sheet) {
      exceljsRowCells(ExcelJS, row, row.number, cells);
    }
    sheets.push({ id: Number(sheet.id), cells });
  }
  // Sheets come in the order of their parts; number them as the workbook lists them.
  const order = (reader.model && reader.model.sheets) || [];
  const lines = [];
  sheets.forEach((sheet, i) => {
    const at = order.findIndex((s) => Number(s.id) === sheet.id);
    sheet.index = at >= 0 ? at + 1 : i + 1;
  });
  sheets.sort((a, b) => a.index - b.index);
  for (const sheet of sheets) {
    lines.push(...sheetLines(sheet.index, sheet.cells, null));
  }
  return lines;
}

async function readXlsxPopulate(path) {
  const XlsxPopulate = require('xlsx-populate');
  const workbook = await XlsxPopulate.fromFileAsync(path);
  const lines = [];
  workbook.sheets().forEach((sheet, i) => {
    const cells = [];
    const used = sheet.usedRange();
    if (used) {
      used.forEach((cell) => {
        let value = cell.value();
        if (value && typeof value === 'object' && typeof value.error === 'function') {
          value = { error: value.error() };
        } else if (value && typeof value === 'object' && typeof value.text === 'function') {
          value = value.text();
        }
        let text = value && value.error ? 'e ' + value.error : plain(value);
        const formula = cell.formula();
        if (formula !== undefined && formula !== null) {
          text = 'f ' + formula + ' ' + (text || '-');
        }
        if (text !== null) {
          cells.push({ row: cell.rowNumber(), col: cell.columnNumber(), text });
        }
      });
    }
    lines.push(...sheetLines(i + 1, cells, Object.keys(sheet._mergeCells || {})));
  });
  return lines;
}

function readSheetJs(path) {
  const XLSX = require('xlsx');
  const workbook = XLSX.readFile(path, { cellFormula: true, cellDates: false });
  const lines = [];
  workbook.SheetNames.forEach((name, i) => {
    const sheet = workbook.Sheets[name];
    const cells = [];
    for (const key of Object.keys(sheet)) {
      if (key[0] === '!') {
        continue;
      }
      const cell = sheet[key];
      const at = XLSX.utils.decode_cell(key);
      let text = null;
      if (cell.v !== undefined) {
        text = cell.t === 'e' ? 'e ' + cell.w : plain(cell.v);
      }
      if (cell.f !== undefined) {
        text = 'f ' + cell.f + ' ' + (text || '-');
      }
      if (text !== null) {
        cells.push({ row: at.r + 1, col: at.c + 1, text });
      }
    }
    const merges = (sheet['!merges'] || []).map((range) => XLSX.utils.encode_range(range));
    lines.push(...sheetLines(i + 1, cells, merges));
  });
  return lines;
}

const kReaders = {
  exceljs: readExceljs,
  'exceljs-stream': readExceljsStream,
  'xlsx-populate': readXlsxPopulate,
  xlsx: readSheetJs,
};

async function main() {
  const [name, path] = process.argv.slice(2);
  const read = kReaders[name];
  if (!read || !path) {
    process.stderr.write('usage: node read_cells.js ' + Object.keys(kReaders).join('|') + ' FILE\n');
    process.exit(2);
  }
  const lines = await read(path);
  process.stdout.write(lines.join('\n') + '\n');
}

main().catch((error) => {
  process.stderr.write((error && error.stack) || String(error));
  process.stderr.write('\n');
  process.exit(1);
});
