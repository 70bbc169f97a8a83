// Pictures: placing a picture file, a host picture object or a picture held in a blob
// field at the selected cell; the picture test of a blob; the pending cell values written
// after a column paste.
