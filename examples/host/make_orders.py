"""Writes orders.xlsx, the template of the library example (run with /usr/bin/python3)."""
import os

import openpyxl

HERE = os.path.dirname(os.path.abspath(__file__))

wb = openpyxl.Workbook()
ws = wb.active
ws.title = 'Orders'
ws['A1'] = 'Orders of <#CUSTOMER>'
ws['A3'] = '<#table:ORDERS>'
ws['C3'] = '<#/table>'
ws['A4'] = 'ITEM'
ws['B4'] = 'QTY'
ws['C4'] = 'PRICE'
ws['A5'] = 'Total'
ws['B5'] = '=SUM(B4:B4)'
ws.column_dimensions['A'].width = 24
wb.save(os.path.join(HERE, 'orders.xlsx'))
