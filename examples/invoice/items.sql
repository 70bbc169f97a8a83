-- The example's database: the lines of its invoices, which the template's DATAPOOL query
-- reads. `./build.sh example` builds build/examples/shop.sqlite from it.
CREATE TABLE items (invoice TEXT, line INTEGER, item TEXT, qty INTEGER, price REAL);
INSERT INTO items VALUES
  ('2024-0042', 1, 'Consulting, hours', 12, 95.0),
  ('2024-0042', 2, 'Travel, flat rate', 1, 180.0),
  ('2024-0042', 3, 'Report binding', 3, 12.5),
  ('2024-0043', 1, 'Workshop, days', 2, 1200.0);
