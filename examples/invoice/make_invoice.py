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
    ws.column_dimensions['A'].width = 34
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
    items = [('Consulting, hours', 12, 95.0), ('Travel, flat rate', 1, 180.0),
             ('Report binding', 3, 12.5)]
    for i, (name, qty, price) in enumerate(items, start=8):
        ws.cell(row=i, column=1, value=name)
        ws.cell(row=i, column=2, value=qty)
        ws.cell(row=i, column=3, value=price).number_format = '#,##0.00'
        ws.cell(row=i, column=4, value='=B%d*C%d' % (i, i)).number_format = '#,##0.00'
        for col in range(1, 5):
            ws.cell(row=i, column=col).border = Border(bottom=thin)
    ws['C12'] = 'Total'
    ws['C12'].font = Font(bold=True)
    ws['D12'] = '=SUM(D8:D10)'
    ws['D12'].number_format = '#,##0.00'
    ws['D12'].font = Font(bold=True)
    ws['A14'] = 'Payment terms: <#TERMS>'
    ws['A15'] = 'Please quote <##INVOICE_NO> with your payment.'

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
    # The pool's query runs once the data pool is supported; its box is removed from the
    # report in any case.
    add_text_boxes(path, {1: [('DATAPOOL', "<DS:ITEMS>select * from items where invoice = "
                                           "'<#INVOICE_NO>'</DS>")]})
    openpyxl.load_workbook(path)


if __name__ == '__main__':
    main()
