#!/usr/bin/python3
"""Builds invoice.xlsx, the example template, with openpyxl; the DATAPOOL text box, which
openpyxl cannot write, is added to the package by make_fixtures.add_text_boxes.

Run with the Debian python (it has openpyxl): /usr/bin/python3 make_invoice.py
"""
import os
import sys

import openpyxl
from openpyxl.styles import Alignment, Border, Font, PatternFill, Side

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, '..', '..', 'tests', 'fixtures', 'report'))
from make_fixtures import add_text_boxes  # noqa: E402


def main():
    wb = openpyxl.Workbook()
    ws = wb.active
    ws.title = 'Invoice'
    thin = Side(style='thin', color='808080')
    ws.column_dimensions['A'].width = 28
    ws.column_dimensions['B'].width = 10
    ws.column_dimensions['C'].width = 14
    ws.column_dimensions['D'].width = 14

    ws['A1'] = 'Invoice <#INVOICE_NO>'
    ws['A1'].font = Font(size=18, bold=True, color='1F4E79')
    ws['C1'] = 'Date: <#DATE>'
    ws['A3'] = 'Bill to:'
    ws['A3'].font = Font(bold=True)
    ws['A4'] = '<#CUSTOMER>'
    ws['A5'] = '<#ADDRESS>'
    ws['A5'].alignment = Alignment(wrap_text=True, vertical='top')
    ws.row_dimensions[5].height = 48

    header = ['Item', 'Qty', 'Unit price', 'Amount']
    for col, text in enumerate(header, start=1):
        cell = ws.cell(row=7, column=col, value=text)
        cell.font = Font(bold=True, color='FFFFFF')
        cell.fill = PatternFill('solid', fgColor='1F4E79')
    # The lines come from the DATAPOOL query ITEMS: a table whose template row (row 9)
    # holds the query's column names, a computed amount and the formats of every line.
    ws['A8'] = '<#table:ITEMS>'
    ws['A9'] = 'ITEM'
    ws['B9'] = 'QTY'
    ws['C9'] = 'PRICE'
    ws['C9'].number_format = '#,##0.00'
    # The tag row above goes first, so the line's own row is row 8 here.
    ws['D9'] = '*=B8*C8'
    ws['D9'].number_format = '#,##0.00'
    for col in range(1, 5):
        ws.cell(row=9, column=col).border = Border(bottom=thin)
    ws['C11'] = 'Total'
    ws['C11'].font = Font(bold=True)
    ws['D11'] = '=SUM(D9:D9)'
    ws['D11'].number_format = '#,##0.00'
    ws['D11'].font = Font(bold=True)
    ws['A13'] = 'Payment terms: <#TERMS>'
    ws['A14'] = 'Please quote <##INVOICE_NO> with your payment.'

    letter = wb.create_sheet('Letter')
    letter.column_dimensions['A'].width = 80
    letter['A1'] = '<#CUSTOMER>'
    letter['A2'] = '<#ADDRESS>'
    letter['A2'].alignment = Alignment(wrap_text=True, vertical='top')
    letter.row_dimensions[2].height = 48
    letter['A4'] = 'Dear <#CONTACT>,'
    letter['A6'] = 'please find enclosed invoice <#INVOICE_NO> of <#DATE>.'
    letter['A8'] = 'Kind regards,'
    letter['A9'] = '<#SENDER>'

    path = os.path.join(HERE, 'invoice.xlsx')
    wb.save(path)
    # The pool's query runs on the database that --db names (items.sql); its box is
    # removed from the report.
    add_text_boxes(path, {1: [('DATAPOOL', "<DS:ITEMS>select item, qty, price from items "
                                           "where invoice = '<#INVOICE_NO>' order by line</DS>")]})
    openpyxl.load_workbook(path)


if __name__ == '__main__':
    main()
