// Datasets of Python data. A column is either a view of a numpy buffer (integers, floats,
// Booleans, datetime64[ns]) read value by value when the engine asks, or, for an object
// column, the values converted once into the engine's own kinds.
#include "datasets.h"

#include <pybind11/numpy.h>

#include <datetime.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <limits>

#include "tabulon/util/datetime.h"
#include "tabulon/util/error.h"

namespace tabulon::python {

namespace py = pybind11;
using namespace pybind11::literals;

namespace {

// 1 January 1970 on the spreadsheet's day count.
constexpr double UnixEpochSerial = 25569.0;
// Kept as a double (8.64e13) so that dividing a nanosecond count by it keeps the fraction of the
// day: 43,200e9 ns is 0.5, noon.
constexpr double NanosecondsPerDay = 86400.0 * 1e9;

// Tells DoGetValue how to read a column: Values takes the variants already in Column::Values, the
// others decode raw bytes behind Column::Data.
enum class Storage { Int, UInt, Float, Bool, DateTimeNs, Values };

// One of two sets of members is in use. A view fills Data, Stride and ItemSize and does not own
// the memory; a converted column keeps the default Store and fills Values, one entry per record.
struct Column {
  std::string Name;
  TFieldType Type = ftString;
  Storage Store = Storage::Values;
  const char* Data = nullptr;
  // Bytes from one record to the next, as numpy gives them. It can differ from ItemSize, for
  // instance when the column is a slice of a two-dimensional block.
  py::ssize_t Stride = 0;
  py::ssize_t ItemSize = 8;
  std::vector<Variant> Values;
};

// Field i of the dataset is FColumns[i], because the constructor defines the fields in column
// order. Reading a value touches raw memory or stored variants and makes no Python call; only the
// release of FKeep needs the GIL.
class PyDataset : public Dataset {
public:
  PyDataset(std::vector<Column> columns, int rows, std::vector<py::object> keep)
      : FColumns(std::move(columns)), FRows(rows), FKeep(std::move(keep)) {
    // Reads FColumns, not the parameter, which has been moved from by now.
    for (const Column& c : FColumns)
      DefineField(c.Name, c.Type);
  }
  ~PyDataset() override {
    // Closed here, while this class's overrides still exist; in the base destructor the virtual
    // calls would no longer reach them.
    Close();
    // The arrays' references are Python's: they go with the GIL held, whoever drops the
    // dataset last.
    py::gil_scoped_acquire gil;
    // Emptied explicitly because `gil` is released at the end of this body, before the members are
    // destroyed; left to the member's destructor, the references would be dropped without the GIL.
    FKeep.clear();
  }

protected:
  void DoOpen() override {}
  void DoClose() override {}
  int DoGetRecordCount() const override { return FRows; }
  // Neither index is checked: `record` must lie in 0 to FRows - 1 and `field` must be the index of
  // a defined field.
  Variant DoGetValue(int record, int field) const override {
    const Column& c = FColumns[static_cast<std::size_t>(field)];
    // For a Values column Data is null and Stride is 0, so this stays null and is not read.
    const char* at = c.Data + static_cast<py::ssize_t>(record) * c.Stride;
    switch (c.Store) {
    case Storage::Int: return Variant(ReadSigned(at, c.ItemSize));
    // The cast keeps the value because BufferColumn declines a 64-bit unsigned column that holds
    // anything above INT64_MAX.
    case Storage::UInt: return Variant(static_cast<std::int64_t>(ReadUnsigned(at, c.ItemSize)));
    case Storage::Float: {
      // A float32 is widened to double; NaN, the way numpy float columns mark a missing value,
      // becomes null.
      const double v = c.ItemSize == 4 ? double(Load<float>(at)) : Load<double>(at);
      return std::isnan(v) ? Variant::MakeNull() : Variant(v);
    }
    case Storage::Bool: return Variant(*at != 0);
    case Storage::DateTimeNs: {
      const std::int64_t ns = Load<std::int64_t>(at);
      // NaT is the smallest 64-bit integer.
      if (ns == std::numeric_limits<std::int64_t>::min())
        return Variant::MakeNull();
      // 129,600e9 ns (2 January 1970, 12:00) is 1.5 days and gives 25570.5. Times before 1970 have
      // negative counts and come out below 25569.
      return Variant(TDateTime{UnixEpochSerial + static_cast<double>(ns) / NanosecondsPerDay});
    }
    case Storage::Values: return c.Values[static_cast<std::size_t>(record)];
    }
    return Variant::MakeNull();
  }

private:
  // Copies the bytes because a numpy buffer need not be aligned for T; dereferencing a cast
  // pointer would be undefined behaviour there.
  template <class T> static T Load(const char* at) {
    T v;
    std::memcpy(&v, at, sizeof v);
    return v;
  }
  // Narrow values are sign-extended: the single byte 0xFF gives -1 here and 255 in ReadUnsigned.
  // Any size other than 1, 2 or 4 is read as 8 bytes.
  static std::int64_t ReadSigned(const char* at, py::ssize_t size) {
    switch (size) {
    case 1: return Load<std::int8_t>(at);
    case 2: return Load<std::int16_t>(at);
    case 4: return Load<std::int32_t>(at);
    default: return Load<std::int64_t>(at);
    }
  }
  static std::uint64_t ReadUnsigned(const char* at, py::ssize_t size) {
    switch (size) {
    case 1: return Load<std::uint8_t>(at);
    case 2: return Load<std::uint16_t>(at);
    case 4: return Load<std::uint32_t>(at);
    default: return Load<std::uint64_t>(at);
    }
  }

  std::vector<Column> FColumns;
  int FRows;
  // The arrays that the Data pointers of FColumns point into; dropping one while the dataset is in
  // use would leave its column dangling. Empty when every column was converted.
  std::vector<py::object> FKeep;
};

// What a Python value is to the engine.
enum class Kind { Null, Bool, Int, Float, Text, Bytes, Date, DateTime, Time, Other };

// A member stays an empty object when its library is not loaded, and KindOf then matches nothing
// against it.
struct PythonTypes {
  py::object NaT, NA, NumpyBool, NumpyInteger, NumpyFloating, NumpyDatetime64;
};

// The types of the libraries that a value may come from, looked up once per conversion;
// pandas only where it is loaded already.
PythonTypes LookUpTypes() {
  // The PyDate_Check family and the field macros of DateTimeOf work through this pointer, so
  // LookUpTypes has to run before KindOf or DateTimeOf.
  if (PyDateTimeAPI == nullptr)
    PyDateTime_IMPORT;
  PythonTypes t;
  py::dict modules = py::module_::import("sys").attr("modules");
  if (modules.contains("pandas")) {
    py::object pandas = modules["pandas"];
    t.NaT = pandas.attr("NaT");
    t.NA = pandas.attr("NA");
  }
  if (modules.contains("numpy")) {
    py::object numpy = modules["numpy"];
    t.NumpyBool = numpy.attr("bool_");
    t.NumpyInteger = numpy.attr("integer");
    t.NumpyFloating = numpy.attr("floating");
    t.NumpyDatetime64 = numpy.attr("datetime64");
  }
  return t;
}

bool IsInstance(PyObject* value, const py::object& type) {
  return type && PyObject_IsInstance(value, type.ptr()) == 1;
}

Kind KindOf(PyObject* value, const PythonTypes& t) {
  // Texts first: they are most of what object columns hold.
  if (PyUnicode_Check(value))
    return Kind::Text;
  // NaT has to be caught before the date-time test below, since its type derives from datetime and
  // it would pass as a real date. Both pandas markers are single objects, so comparing pointers is
  // enough.
  if (value == Py_None || (t.NaT && value == t.NaT.ptr()) || (t.NA && value == t.NA.ptr()))
    return Kind::Null;
  // Before the integer test because Python's bool is a subclass of int; the other way round True
  // would be taken for 1.
  if (PyBool_Check(value) || IsInstance(value, t.NumpyBool))
    return Kind::Bool;
  if (PyLong_Check(value) || IsInstance(value, t.NumpyInteger))
    return Kind::Int;
  if (PyFloat_Check(value) || IsInstance(value, t.NumpyFloating)) {
    const double v = PyFloat_AsDouble(value);
    return std::isnan(v) ? Kind::Null : Kind::Float;
  }
  if (PyBytes_Check(value) || PyByteArray_Check(value) || PyMemoryView_Check(value))
    return Kind::Bytes;
  // Before the date test because datetime is a subclass of date; otherwise the time of day would
  // be lost. A pandas Timestamp is a datetime too and ends here.
  if (PyDateTime_Check(value))
    return Kind::DateTime;
  if (PyDate_Check(value))
    return Kind::Date;
  if (PyTime_Check(value))
    return Kind::Time;
  // Decimals, timedeltas and other objects end here and make ObjectColumn fall back to texts.
  return Kind::Other;
}

std::string Utf8(PyObject* text) {
  Py_ssize_t size = 0;
  // The buffer belongs to the str object, hence the copy below. The size is taken along so that
  // embedded zero characters survive; a lone surrogate cannot be encoded and raises.
  const char* data = PyUnicode_AsUTF8AndSize(text, &size);
  if (data == nullptr)
    throw py::error_already_set();
  return std::string(data, static_cast<std::size_t>(size));
}

std::string TextOf(PyObject* value) {
  if (PyUnicode_Check(value))
    return Utf8(value);
  // PyObject_Str returns a new reference, which the steal hands to `text` for release.
  py::object text = py::reinterpret_steal<py::object>(PyObject_Str(value));
  if (!text)
    throw py::error_already_set();
  return Utf8(text.ptr());
}

// `kind` must be the value's own kind, not its column's: the time-of-day macros may be used on a
// datetime but not on a plain date.
Variant DateTimeOf(PyObject* value, Kind kind) {
  DateTimeParts p;
  // The date parts keep their defaults, 30 December 1899, which is day 0, so the serial is the
  // fraction alone: 18:00 gives 0.75.
  if (kind == Kind::Time) {
    p.Hour = PyDateTime_TIME_GET_HOUR(value);
    p.Minute = PyDateTime_TIME_GET_MINUTE(value);
    p.Second = PyDateTime_TIME_GET_SECOND(value);
    // Microseconds are cut, not rounded: 999,999 gives 999 ms, so the second never carries over.
    p.Millisecond = PyDateTime_TIME_GET_MICROSECOND(value) / 1000;
    return Variant(EncodeDateTime(p));
  }
  p.Year = PyDateTime_GET_YEAR(value);
  p.Month = PyDateTime_GET_MONTH(value);
  p.Day = PyDateTime_GET_DAY(value);
  if (kind == Kind::DateTime) {
    // The wall-clock time the value shows; a time zone is not converted.
    p.Hour = PyDateTime_DATE_GET_HOUR(value);
    p.Minute = PyDateTime_DATE_GET_MINUTE(value);
    p.Second = PyDateTime_DATE_GET_SECOND(value);
    p.Millisecond = PyDateTime_DATE_GET_MICROSECOND(value) / 1000;
  }
  return Variant(EncodeDateTime(p));
}

Variant BytesOf(PyObject* value) {
  Py_buffer view;
  // Asks for contiguous memory, which the plain copy below relies on; a memoryview with gaps
  // raises instead.
  if (PyObject_GetBuffer(value, &view, PyBUF_CONTIG_RO) != 0)
    throw py::error_already_set();
  const auto* data = static_cast<const std::uint8_t*>(view.buf);
  Variant::Bytes bytes(data, data + view.len);
  PyBuffer_Release(&view);
  return Variant(std::move(bytes));
}

// The values of an object column, in the one kind that holds them all: Booleans,
// integers (floats where floats are among them), texts, bytes, dates, date-times (dates
// among date-times count as such) or times; anything else makes a column of texts, each
// value as str() writes it. Nulls: None, NaN, NaT and NA.
Column ObjectColumn(std::string name, const std::vector<PyObject*>& values,
                    const PythonTypes& types) {
  // Works in two passes: the first finds the kind of each value and collects the kinds seen, from
  // which one target is chosen; the second converts each value to that target.
  Column c;
  c.Name = std::move(name);
  std::vector<Kind> kinds(values.size());
  // One bit per Kind, nulls left out so that they do not affect the column's type. For 1, None,
  // 2.5 the bits are Int (4) and Float (8), together 12, which only({Int, Float}) accepts, giving
  // a float column.
  unsigned seen = 0;
  bool wide = false;
  for (std::size_t i = 0; i < values.size(); ++i) {
    // A null pointer is a value the record lacks: FromRecords leaves it for an absent dict key or
    // a short tuple.
    Kind k = values[i] == nullptr ? Kind::Null : KindOf(values[i], types);
    if (k == Kind::Int) {
      int overflow = 0;
      // On overflow this sets the flag and raises nothing. Since -1 is also a legal value, a
      // failure shows only together with a pending exception.
      const long long v = PyLong_AsLongLongAndOverflow(values[i], &overflow);
      if (v == -1 && PyErr_Occurred())
        throw py::error_already_set();
      // Past 64 bits an integer goes as a float.
      if (overflow != 0)
        k = Kind::Float;
      else if (v < INT32_MIN || v > INT32_MAX)
        wide = true;
    }
    kinds[i] = k;
    if (k != Kind::Null)
      seen |= 1u << static_cast<unsigned>(k);
  }
  // False when nothing was seen, so an empty or all-null column matches no kind and stays a text
  // column.
  auto only = [&](std::initializer_list<Kind> allowed) {
    unsigned mask = 0;
    for (Kind k : allowed)
      mask |= 1u << static_cast<unsigned>(k);
    return seen != 0 && (seen & ~mask) == 0;
  };
  // Mixtures not listed below stay texts: True beside 1 gives "True" and "1", not two integers.
  Kind target = Kind::Text;
  if (only({Kind::Bool}))
    target = Kind::Bool;
  else if (only({Kind::Int}))
    target = Kind::Int;
  else if (only({Kind::Int, Kind::Float}))
    target = Kind::Float;
  else if (only({Kind::Bytes}))
    target = Kind::Bytes;
  else if (only({Kind::Date}))
    target = Kind::Date;
  else if (only({Kind::Date, Kind::DateTime}))
    target = Kind::DateTime;
  else if (only({Kind::Time}))
    target = Kind::Time;
  switch (target) {
  case Kind::Bool: c.Type = ftBoolean; break;
  // One value outside 32 bits, such as 3,000,000,000, widens the whole column.
  case Kind::Int: c.Type = wide ? ftLargeint : ftInteger; break;
  case Kind::Float: c.Type = ftFloat; break;
  case Kind::Bytes: c.Type = ftBlob; break;
  case Kind::Date: c.Type = ftDate; break;
  case Kind::DateTime: c.Type = ftDateTime; break;
  case Kind::Time: c.Type = ftTime; break;
  default: c.Type = ftString; break;
  }
  c.Values.reserve(values.size());
  for (std::size_t i = 0; i < values.size(); ++i) {
    PyObject* v = values[i];
    if (kinds[i] == Kind::Null) {
      c.Values.push_back(Variant::MakeNull());
      continue;
    }
    switch (target) {
    case Kind::Bool: c.Values.emplace_back(PyObject_IsTrue(v) == 1); break;
    // Cannot overflow: an integer past 64 bits was classed as Float above, which rules out Int as
    // the target.
    case Kind::Int: c.Values.emplace_back(static_cast<std::int64_t>(PyLong_AsLongLong(v))); break;
    case Kind::Float: c.Values.emplace_back(PyFloat_AsDouble(v)); break;
    case Kind::Bytes: c.Values.push_back(BytesOf(v)); break;
    case Kind::Date:
    case Kind::DateTime:
    case Kind::Time: c.Values.push_back(DateTimeOf(v, kinds[i])); break;
    default: c.Values.emplace_back(TextOf(v)); break;
    }
    // The conversions above report failure by a return value that may also be legal, so the
    // pending exception is what decides, for instance for an integer too large even for a double.
    if (PyErr_Occurred())
      throw py::error_already_set();
  }
  return c;
}

// The engine counts records in int, so a larger count is refused before it is narrowed.
int RowCount(std::size_t rows) {
  if (rows > static_cast<std::size_t>(INT_MAX))
    throw DataError("a dataset holds at most " + std::to_string(INT_MAX) + " records, this one " +
                    std::to_string(rows));
  return static_cast<int>(rows);
}

// Needs a one-dimensional array of dtype object. The pointers are borrowed, so the array must
// outlive their use.
std::vector<PyObject*> ObjectsOf(const py::array& array) {
  std::vector<PyObject*> objects(static_cast<std::size_t>(array.shape(0)));
  const char* base = static_cast<const char*>(array.data());
  for (std::size_t i = 0; i < objects.size(); ++i) {
    PyObject* v;
    std::memcpy(&v, base + static_cast<py::ssize_t>(i) * array.strides(0), sizeof v);
    objects[i] = v;
  }
  return objects;
}

// A view of a numpy column when its dtype is one the engine reads directly; nothing
// otherwise.
bool BufferColumn(Column& c, py::array& array) {
  const py::dtype dtype = array.dtype();
  const char kind = dtype.kind();
  py::ssize_t size = dtype.itemsize();
  switch (kind) {
  case 'i':
  case 'u':
    c.Store = kind == 'i' ? Storage::Int : Storage::UInt;
    // ftInteger is used for what fits 32 signed bits: signed up to 4 bytes, unsigned up to 2. A
    // uint32 can reach 4,294,967,295 and so gets ftLargeint.
    c.Type = size >= 4 && !(kind == 'i' && size == 4) ? ftLargeint : ftInteger;
    if (kind == 'u' && size == 8) {
      // Past the largest signed integer the values go as floats.
      const auto* data = static_cast<const char*>(array.data());
      for (py::ssize_t i = 0; i < array.shape(0); ++i) {
        std::uint64_t v;
        std::memcpy(&v, data + i * array.strides(0), sizeof v);
        if (v > static_cast<std::uint64_t>(INT64_MAX))
          return false;
      }
    }
    break;
  case 'f':
    if (size != 4 && size != 8) {
      // Half and extended precision have no reader in DoGetValue. `array` is the caller's
      // variable, so the converted copy is also what the caller then keeps alive.
      array = array.attr("astype")("float64");
      size = 8;
    }
    c.Store = Storage::Float;
    c.Type = ftFloat;
    break;
  case 'b':
    c.Store = Storage::Bool;
    c.Type = ftBoolean;
    break;
  case 'M':
    // Other units, such as "<M8[us]", are converted because DoGetValue counts in nanoseconds.
    if (py::str(dtype.attr("str")).cast<std::string>().find("[ns]") == std::string::npos)
      array = array.attr("astype")("datetime64[ns]");
    c.Store = Storage::DateTimeNs;
    c.Type = ftDateTime;
    size = 8;
    break;
  default: return false;
  }
  // Taken only after any astype above, which replaces the array. The caller must keep the array as
  // long as the column is read.
  c.Data = static_cast<const char*>(array.data());
  c.Stride = array.strides(0);
  c.ItemSize = size;
  return true;
}

std::shared_ptr<Dataset> FromDataFrame(py::handle frame) {
  const PythonTypes types = LookUpTypes();
  const py::object numpy = py::module_::import("numpy");
  const py::list names = frame.attr("columns").attr("tolist")();
  const py::object iloc = frame.attr("iloc");
  const int rows = RowCount(py::len(frame));
  std::vector<Column> columns;
  std::vector<py::object> keep;
  for (std::size_t i = 0; i < names.size(); ++i) {
    // Picked by position, not by name, so that two columns with the same name each give their own
    // values.
    py::object series = iloc[py::make_tuple(py::slice(py::none(), py::none(), py::none()), i)];
    py::object dtype = series.attr("dtype");
    Column c;
    c.Name = TextOf(names[i].ptr());
    // Extension types, such as pandas' nullable integers or categories, are not numpy dtypes and
    // go on to the branches below.
    if (py::isinstance(dtype, numpy.attr("dtype"))) {
      py::array array = series.attr("to_numpy")();
      if (array.ndim() == 1 && BufferColumn(c, array)) {
        // Stored after BufferColumn has run, since that may have put a converted array in place of
        // the first.
        keep.push_back(array);
        columns.push_back(std::move(c));
        continue;
      }
    } else if (py::hasattr(dtype, "tz") && !dtype.attr("tz").is_none()) {
      // A time zone's values are shown at their wall-clock time.
      py::array array = series.attr("dt").attr("tz_localize")(py::none()).attr("to_numpy")();
      // With the zone dropped the array is plain datetime64 and read as such: 12:00 at +02:00
      // stays 12:00 and does not become 10:00.
      BufferColumn(c, array);
      keep.push_back(array);
      columns.push_back(std::move(c));
      continue;
    }
    // Missing values of every extension type arrive as None, which KindOf takes for null.
    // `objects` holds the references while ObjectColumn reads them.
    py::array objects = series.attr("to_numpy")("dtype"_a = "object", "na_value"_a = py::none());
    // Only the name is taken from `c`, because BufferColumn may have set its Store and Type before
    // declining. A uint64 column with 2^63 in it comes here and ends as floats.
    columns.push_back(ObjectColumn(c.Name, ObjectsOf(objects), types));
  }
  auto dataset = std::make_shared<PyDataset>(std::move(columns), rows, std::move(keep));
  dataset->Open();
  return dataset;
}

std::shared_ptr<Dataset> FromRecords(py::handle records,
                                     const std::optional<std::vector<std::string>>& header) {
  const PythonTypes types = LookUpTypes();
  py::list list = py::list(py::reinterpret_borrow<py::object>(records));
  std::vector<std::string> names;
  std::vector<std::vector<PyObject*>> values;
  // Every value object stays referenced by `list` while the columns are built.
  std::size_t first = 0;
  // The first record decides the form for all. An empty list counts as tuples and therefore needs
  // a header.
  const bool dicts = list.size() > 0 && PyDict_Check(list[0].ptr());
  if (dicts) {
    // The union of all records' keys in order of first appearance: {a: 1}, {b: 2} gives columns a
    // and b, with a null in each.
    std::vector<py::object> keys;
    for (std::size_t r = 0; r < list.size(); ++r) {
      PyObject* row = list[r].ptr();
      if (!PyDict_Check(row))
        throw DataError("record " + std::to_string(r + 1) + " is not a dict as the first is");
      PyObject *key, *value;
      Py_ssize_t pos = 0;
      while (PyDict_Next(row, &pos, &key, &value)) {
        bool known = false;
        for (std::size_t k = 0; k < keys.size() && !known; ++k)
          known = PyObject_RichCompareBool(keys[k].ptr(), key, Py_EQ) == 1;
        if (!known) {
          keys.push_back(py::reinterpret_borrow<py::object>(key));
          names.push_back(TextOf(key));
        }
      }
    }
    // Turned from records to columns, values[k][r], as ObjectColumn takes one column at a time.
    values.assign(keys.size(), std::vector<PyObject*>(list.size(), nullptr));
    for (std::size_t r = 0; r < list.size(); ++r) {
      for (std::size_t k = 0; k < keys.size(); ++k)
        values[k][r] = PyDict_GetItemWithError(list[r].ptr(), keys[k].ptr());
      // A null from the lookup means either an absent key, which is fine, or a failed lookup; only
      // the pending exception tells them apart.
      if (PyErr_Occurred())
        throw py::error_already_set();
    }
  } else {
    if (header) {
      names = *header;
    } else {
      if (list.size() == 0)
        throw DataError("a list of tuples needs a header: its first tuple, or columns=");
      for (py::handle name : py::reinterpret_borrow<py::sequence>(list[0]))
        names.push_back(TextOf(name.ptr()));
      first = 1;
    }
    // The subtraction cannot wrap: `first` is 1 only when the list has a first tuple. Places that
    // a short row does not fill stay null.
    values.assign(names.size(), std::vector<PyObject*>(list.size() - first, nullptr));
    for (std::size_t r = first; r < list.size(); ++r) {
      py::object row = list[r];
      if (!PyTuple_Check(row.ptr()) && !PyList_Check(row.ptr()))
        throw DataError("record " + std::to_string(r + 1 - first) +
                        " is not a tuple or list of values");
      // This macro and the item macro below work only on a tuple or list, which the check above
      // has ensured.
      const std::size_t size = static_cast<std::size_t>(PySequence_Fast_GET_SIZE(row.ptr()));
      if (size > names.size())
        throw DataError("record " + std::to_string(r + 1 - first) + " has " + std::to_string(size) +
                        " values, the header " + std::to_string(names.size()));
      for (std::size_t k = 0; k < size; ++k) {
        // A tuple holds its items; a list's items are held by the list.
        values[k][r - first] = PySequence_Fast_GET_ITEM(row.ptr(), k);
      }
    }
  }
  const int rows = RowCount(list.size() - first);
  std::vector<Column> columns;
  for (std::size_t k = 0; k < names.size(); ++k)
    columns.push_back(ObjectColumn(names[k], values[k], types));
  // Nothing to keep: the values were copied into variants, so the records may go once this
  // returns.
  auto dataset = std::make_shared<PyDataset>(std::move(columns), rows, std::vector<py::object>{});
  dataset->Open();
  return dataset;
}

bool IsDataFrame(py::handle data) {
  // Looks among the loaded modules instead of importing: where pandas is not loaded, no value can
  // be a DataFrame.
  py::dict modules = py::module_::import("sys").attr("modules");
  return modules.contains("pandas") && py::isinstance(data, modules["pandas"].attr("DataFrame"));
}

} // namespace

std::shared_ptr<Dataset> MakeDataset(py::handle data,
                                     const std::optional<std::vector<std::string>>& columns) {
  if (IsDataFrame(data))
    return FromDataFrame(data);
  if (PyList_Check(data.ptr()) || PyTuple_Check(data.ptr()))
    return FromRecords(data, columns);
  throw py::type_error("a dataset is a pandas DataFrame, a list of dicts, a list of tuples "
                       "under a header, or the path of a .csv or .json file; got " +
                       std::string(py::str(data.get_type().attr("__name__"))));
}

} // namespace tabulon::python
