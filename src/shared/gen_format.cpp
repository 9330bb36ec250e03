/*
 * Interprets a printf-style format and sends the text to an output callback, or merely counts it
 * when there is none. gen_vformat_spans walks the format: literal runs go out directly, and each
 * directive is parsed into a GenFormatSpec that convert turns into a field. The one spec is reused
 * for the whole format, so parse_directive must reset it each time. Arguments are read through a
 * single va_list pointer, in the order width, precision, value. Field functions return a width or
 * -1, and the widths add up to the result. The buffer functions supply sinks that stop storing
 * when full while the count goes on.
 */
#include "gen_format.h"

#include <climits>
#include <cstdlib>
#include <cstring>

#include "gen_fmtfloat.h"

namespace {

// Big enough for the 22 octal digits of a 64-bit value, the alternate '0'
// and a sign.
constexpr int kNumberBuffer = 32;

// kEnd means that the format stopped inside a directive, which ends the output without an error.
// kOverflow means a width or precision that does not fit, which fails the whole call.
enum class Parse { kDirective, kEnd, kOverflow };

void emit(GenFormatSpec* spec, int ch) {
  if (spec->output != nullptr) {
    spec->output(ch, spec->context);
  }
}

bool precision_set(const GenFormatSpec* spec) { return spec->precision != GEN_FMT_PRECISION_UNSET; }

bool is_sign(char ch) { return ch == '-' || ch == '+' || ch == ' '; }

// Leading padding of a text field of n bytes; returns the field width, or -1
// when it does not fit in an int.
int64_t text_field_open(GenFormatSpec* spec, int64_t n) {
  int64_t width = spec->width > n ? spec->width : n;
  if (width > INT_MAX) {
    return -1;
  }
  if (!spec->left_flag) {
    // A single character can be padded with zeros this way. Strings cannot, because string_field
    // clears the zero flag first.
    gen_fmt_repeat(spec, static_cast<int>(width - n), spec->zero_flag ? '0' : ' ');
  }
  return width;
}

int text_field_close(GenFormatSpec* spec, int64_t width, int64_t n) {
  if (spec->left_flag) {
    gen_fmt_pad(spec, static_cast<int>(width - n));
  }
  return static_cast<int>(width);
}

int bytes_field(GenFormatSpec* spec, const char* bytes, int64_t n) {
  int64_t width = text_field_open(spec, n);
  if (width < 0) {
    return -1;
  }
  gen_fmt_emit_bytes(spec, bytes, static_cast<size_t>(n));
  return text_field_close(spec, width, n);
}

// Digits of a number field, with the zero-insert count of '0' characters in
// front of every exponent mark.
void emit_number_digits(GenFormatSpec* spec, const char* digits) {
  if (spec->zero_insert <= 0) {
    gen_fmt_emit_bytes(spec, digits, strlen(digits));
    return;
  }
  // The exponent mark lies eight below the conversion letter in ASCII: 'x' gives 'p' and 'X' gives
  // 'P'.
  int mark = spec->conversion - 8;
  for (; *digits != '\0'; ++digits) {
    if (spec->zero_insert > 0 && *digits == mark) {
      gen_fmt_repeat(spec, spec->zero_insert, '0');
    }
    emit(spec, static_cast<unsigned char>(*digits));
  }
}

// Expects an optional sign followed by bare digits; an empty digit text stands for zero. Prefix,
// precision zeros and padding are added here.
int number_field(GenFormatSpec* spec, const char* text) {
  char sign = is_sign(text[0]) ? text[0] : '\0';
  const char* digits = sign != '\0' ? text + 1 : text;
  // The inserted zeros are counted in advance, so that the width matches what emit_number_digits
  // will write.
  int64_t count = static_cast<int64_t>(strlen(digits)) + spec->zero_insert;
  bool octal_zero = spec->alt_flag && (spec->conversion | 0x20) == 'o';
  int prefix = spec->alt_flag && !octal_zero ? 2 : 0;
  // The octal '0' counts towards the precision, unlike the two characters of "0x": 8 with "%#.3o"
  // gives "010", not "0010".
  count += octal_zero ? 1 : 0;
  // With no precision at least one digit is shown, which turns the empty text of zero into "0".
  // Precision 0 lowers this to nothing.
  int64_t minimum = 1;
  if (precision_set(spec)) {
    // A precision overrides the zero flag: 5 with "%08.3d" gives five blanks and "005".
    spec->zero_flag = 0;
    minimum = spec->precision;
  }
  int64_t body = count > minimum ? count : minimum;
  int64_t length = (sign != '\0' ? 1 : 0) + prefix + body;
  int64_t width = spec->width > length ? spec->width : length;
  if (width > INT_MAX) {
    return -1;
  }
  int padding = static_cast<int>(width - length);
  if (!spec->left_flag && !spec->zero_flag) {
    gen_fmt_pad(spec, padding);
  }
  if (sign != '\0') {
    emit(spec, sign);
  }
  if (prefix != 0) {
    emit(spec, '0');
    emit(spec, spec->conversion);
  }
  if (!spec->left_flag && spec->zero_flag) {
    // Zero padding has to follow the sign and prefix, or -5 in four places would read "00-5"
    // instead of "-005".
    gen_fmt_repeat(spec, padding, '0');
  }
  gen_fmt_repeat(spec, static_cast<int>(body - count), '0');
  if (octal_zero) {
    emit(spec, '0');
  }
  emit_number_digits(spec, digits);
  if (spec->left_flag) {
    gen_fmt_pad(spec, padding);
  }
  return static_cast<int>(width);
}

// A 16-bit wide string laid out like a narrow one; the characters are
// converted twice (once to size the field, once to emit it) so that no
// buffer is needed.
int wide_string_field(GenFormatSpec* spec, const char16_t* text) {
  int32_t limit = precision_set(spec) ? spec->precision : INT_MAX;
  // The limit counts bytes, not characters. A character that cannot be converted fails the field
  // before any padding goes out.
  int n = gen_fmt_wcs_bytes(text, limit);
  if (n < 0) {
    return -1;
  }
  int64_t width = text_field_open(spec, n);
  if (width < 0) {
    return -1;
  }
  for (int done = 0; done < n; ++text) {
    char bytes[MB_LEN_MAX];
    int k = wctomb(bytes, static_cast<wchar_t>(*text));
    if (k <= 0) {
      break;
    }
    for (int i = 0; i < k; ++i) {
      emit(spec, static_cast<unsigned char>(bytes[i]));
    }
    done += k;
  }
  return text_field_close(spec, width, n);
}

int char_field(GenFormatSpec* spec, int value) {
  char text[MB_LEN_MAX + 1] = {};
  spec->char_flag = 1;
  // A precision has no effect on a single character.
  spec->precision = GEN_FMT_PRECISION_UNSET;
  if (!spec->long_mark) {
    text[0] = static_cast<char>(value);
    return gen_fmt_field(spec, text);
  }
  int n = wctomb(text, static_cast<wchar_t>(value & 0xFFFF));
  // The length is passed on directly, so a wide NUL goes out as the one byte it converts to.
  return n < 0 ? -1 : bytes_field(spec, text, n);
}

int string_field(GenFormatSpec* spec, const void* text, int32_t* error_slot) {
  spec->string_flag = 1;
  spec->zero_flag = 0;
  if (text == nullptr) {
    // A null string is refused only when the caller gave an error slot. Otherwise "(null)" is
    // printed as narrow text even for a wide directive, and a precision can cut it short.
    if (error_slot != nullptr) {
      *error_slot = GEN_FMT_ERR_NULL_STRING;
      return -1;
    }
    return gen_fmt_field(spec, "(null)");
  }
  if (spec->long_mark) {
    return wide_string_field(spec, static_cast<const char16_t*>(text));
  }
  return gen_fmt_field(spec, static_cast<const char*>(text));
}

void store_count(const GenFormatSpec* spec, void* target, int64_t count) {
  if (target == nullptr) {
    return;
  }
  // The count is cut to the size of the type that the length mark names, so the argument must
  // point to an object of that type.
  if (spec->byte_mark) {
    *static_cast<signed char*>(target) = static_cast<signed char>(count);
  } else if (spec->short_mark) {
    *static_cast<short*>(target) = static_cast<short>(count);
  } else if (spec->mark64) {
    *static_cast<long long*>(target) = count;
  } else {
    *static_cast<int*>(target) = static_cast<int>(count);
  }
}

int64_t read_signed(const GenFormatSpec* spec, va_list* cursor) {
  // Small integers are passed as int, so that is what must be read; the value is cut down
  // afterwards. 300 with "%hhd" gives 44, and 40000 with "%hd" gives -25536.
  int64_t value = spec->mark64 ? va_arg(*cursor, long long) : va_arg(*cursor, int);
  if (spec->short_mark) {
    return static_cast<int16_t>(value);
  }
  return spec->byte_mark ? static_cast<int8_t>(value) : value;
}

uint64_t read_unsigned(const GenFormatSpec* spec, va_list* cursor) {
  uint64_t value = spec->mark64 ? va_arg(*cursor, unsigned long long) : va_arg(*cursor, unsigned int);
  if (spec->short_mark) {
    return static_cast<uint16_t>(value);
  }
  return spec->byte_mark ? static_cast<uint8_t>(value) : value;
}

// Converts the directive recorded in spec; returns the field width or -1.
int convert(GenFormatSpec* spec, va_list* cursor, int64_t count, int32_t* error_slot) {
  // Setting bit 0x20 folds capitals onto small letters, so 'S' is handled as 's'. The original
  // case stays in spec->conversion for the parts that depend on it.
  int letter = spec->conversion | 0x20;
  switch (letter) {
    case 'a':
    case 'e':
    case 'f':
    case 'g':
      return gen_fmt_float(spec, cursor);
    case 'c':
      return char_field(spec, va_arg(*cursor, int));
    case 'd':
    case 'i':
      return gen_fmt_signed(spec, read_signed(spec, cursor));
    case 'n':
      // With an error slot the directive is refused before its pointer argument is read.
      if (error_slot != nullptr) {
        *error_slot = GEN_FMT_ERR_PERCENT_N;
        return -1;
      }
      store_count(spec, va_arg(*cursor, void*), count);
      return 0;
    case 'u':
      return gen_fmt_unsigned(spec, read_unsigned(spec, cursor));
    case 'o':
    case 'x':
      return gen_fmt_octhex(spec, read_unsigned(spec, cursor));
    case 'p':
      // The later steps know only 'x' and 'X', for the digit case as well as for the prefix, so
      // the pointer letter is replaced before the call.
      spec->conversion = spec->conversion == 'P' ? 'X' : 'x';
      return gen_fmt_octhex(spec, reinterpret_cast<uintptr_t>(va_arg(*cursor, void*)));
    case 's':
      return string_field(spec, va_arg(*cursor, void*), error_slot);
    default:
      break;
  }
  // An unknown letter is printed as itself without reading an argument, and "%%" gets its '%' this
  // way too. Clearing the mark sends it out as one plain byte.
  spec->long_mark = 0;
  return char_field(spec, spec->conversion);
}

// Decimal digits of a width or precision; false when they exceed an int.
bool parse_number(const char** pos, int32_t* value) {
  // No digits at all gives 0 and counts as success, so "%.f" has precision 0. The test after each
  // digit keeps the 64-bit sum from overflowing.
  int64_t n = 0;
  for (; **pos >= '0' && **pos <= '9'; ++*pos) {
    n = n * 10 + (**pos - '0');
    if (n > INT_MAX) {
      return false;
    }
  }
  *value = static_cast<int32_t>(n);
  return true;
}

void parse_flags(GenFormatSpec* spec, const char** pos) {
  for (;; ++*pos) {
    switch (**pos) {
      case '-':
        spec->left_flag = 1;
        break;
      case '+':
        spec->sign_char = '+';
        break;
      case ' ':
        // '+' wins over a blank in either order: it overwrites one, and a blank is taken only when
        // no sign is set.
        if (spec->sign_char == 0) {
          spec->sign_char = ' ';
        }
        break;
      case '0':
        spec->zero_flag = 1;
        break;
      case '#':
        spec->alt_flag = 1;
        break;
      default:
        return;
    }
  }
}

bool parse_width(GenFormatSpec* spec, const char** pos, va_list* cursor) {
  if (**pos != '*') {
    return parse_number(pos, &spec->width);
  }
  ++*pos;
  int value = va_arg(*cursor, int);
  // A negative width means left alignment with its absolute value, but INT_MIN has no positive
  // counterpart in an int and is refused.
  if (value == INT_MIN) {
    return false;
  }
  if (value < 0) {
    spec->left_flag = 1;
    value = -value;
  }
  spec->width = value;
  return true;
}

bool parse_precision(GenFormatSpec* spec, const char** pos, va_list* cursor) {
  if (**pos != '.') {
    return true;
  }
  ++*pos;
  if (**pos != '*') {
    return parse_number(pos, &spec->precision);
  }
  ++*pos;
  int value = va_arg(*cursor, int);
  // A negative precision argument counts as if none had been given.
  spec->precision = value < 0 ? GEN_FMT_PRECISION_UNSET : value;
  return true;
}

// Blanks are accepted between width, precision and length mark, so "%5 d" reads like "%5d".
void skip_spaces(const char** pos) {
  while (**pos == ' ') {
    ++*pos;
  }
}

// Takes at most one length mark, and leaves the position alone when there is none, so that the
// character is then read as the conversion.
void parse_length(GenFormatSpec* spec, const char** pos) {
  const char* p = *pos;
  switch (*p) {
    case 'h':
      if (p[1] == 'h') {
        spec->byte_mark = 1;
        ++p;
      } else {
        spec->short_mark = 1;
      }
      break;
    case 'l':
      if (p[1] == 'l') {
        spec->mark64 = 1;
        ++p;
      } else {
        spec->long_mark = 1;
      }
      break;
    case 'L':
      spec->mark64 = 1;
      spec->long_double_mark = 1;
      break;
    case 'I':
      spec->mark64 = 1;
      if (p[1] == '6' && p[2] == '4') {
        p += 2;
      }
      break;
    case 'j':
    case 'z':
    case 't':
      spec->mark64 = 1;
      break;
    default:
      return;
  }
  *pos = p + 1;
}

// Parses one directive after its '%'; on success *pos is past the
// conversion character.
Parse parse_directive(GenFormatSpec* spec, const char** pos, va_list* cursor) {
  spec->width = 0;
  spec->precision = GEN_FMT_PRECISION_UNSET;
  spec->zero_insert = 0;
  // Flags of the previous directive would otherwise carry over, and the conversions themselves
  // also change flags and precision. The context and the callbacks are left as they are.
  spec->zero_flag = spec->left_flag = spec->sign_char = spec->alt_flag = 0;
  spec->string_flag = spec->char_flag = 0;
  spec->long_mark = spec->mark64 = spec->long_double_mark = spec->short_mark = spec->byte_mark = 0;
  spec->conversion = 0;
  parse_flags(spec, pos);
  if (!parse_width(spec, pos, cursor)) {
    return Parse::kOverflow;
  }
  skip_spaces(pos);
  if (!parse_precision(spec, pos, cursor)) {
    return Parse::kOverflow;
  }
  skip_spaces(pos);
  parse_length(spec, pos);
  if (**pos == '\0') {
    return Parse::kEnd;
  }
  spec->conversion = static_cast<uint8_t>(**pos);
  ++*pos;
  return Parse::kDirective;
}

// A directive that was refused has recorded its code already; any other
// failure is an output error.
int output_failed(int32_t* error_slot) {
  if (error_slot != nullptr && *error_slot == GEN_FMT_ERR_NONE) {
    *error_slot = GEN_FMT_ERR_OUTPUT;
  }
  return -1;
}

}  // namespace

void gen_fmt_repeat(GenFormatSpec* spec, int count, int ch) {
  // This test covers the span callback too, which may be set even when nothing is to be written.
  if (spec->output == nullptr) {
    return;
  }
  if (spec->span != nullptr && count > 1) {
    char run[64];
    memset(run, ch, sizeof run);
    // Goes out in pieces of at most 64 characters: a count of 150 makes spans of 64, 64 and 22.
    for (; count > 0; count -= static_cast<int>(sizeof run)) {
      spec->span(run, count < static_cast<int>(sizeof run) ? static_cast<size_t>(count) : sizeof run, spec->context);
    }
    return;
  }
  for (int i = 0; i < count; ++i) {
    spec->output(ch, spec->context);
  }
}

void gen_fmt_emit_bytes(GenFormatSpec* spec, const char* bytes, size_t n) {
  if (spec->output == nullptr || n == 0) {
    return;
  }
  if (spec->span != nullptr) {
    spec->span(bytes, n, spec->context);
    return;
  }
  for (size_t i = 0; i < n; ++i) {
    spec->output(static_cast<unsigned char>(bytes[i]), spec->context);
  }
}

void gen_fmt_pad(GenFormatSpec* spec, int count) { gen_fmt_repeat(spec, count, ' '); }

int gen_fmt_field(GenFormatSpec* spec, const char* text) {
  if (spec->char_flag) {
    // An empty text here means that the character itself is NUL, and it still goes out as one
    // byte.
    return bytes_field(spec, text, text[0] != '\0' ? static_cast<int64_t>(strlen(text)) : 1);
  }
  if (spec->string_flag) {
    return bytes_field(spec, text, gen_fmt_strnlen(text, spec->precision));
  }
  return number_field(spec, text);
}

// Writes backwards from end, where the caller has already put the NUL, and returns the first
// digit. Zero writes nothing; the number field supplies the digit when one is wanted.
char* gen_fmt_utoa_dec(char* end, uint64_t value) {
  for (; value != 0; value /= 10) {
    *--end = static_cast<char>('0' + value % 10);
  }
  return end;
}

char* gen_fmt_utoa_base(char* end, uint64_t value, int bits, bool upper) {
  const char* set = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  // bits is the width of one digit, 3 for octal and 4 for hexadecimal, which gives the masks 7 and
  // 15.
  uint64_t mask = (uint64_t{1} << bits) - 1;
  for (; value != 0; value >>= bits) {
    *--end = set[value & mask];
  }
  return end;
}

int gen_fmt_signed(GenFormatSpec* spec, int64_t value) {
  char buffer[kNumberBuffer];
  char* end = buffer + sizeof buffer - 1;
  *end = '\0';
  // Negating in unsigned arithmetic also works for the smallest 64-bit value, whose magnitude has
  // no signed form.
  uint64_t magnitude = value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
  char* text = gen_fmt_utoa_dec(end, magnitude);
  if (value < 0) {
    *--text = '-';
  } else if (spec->sign_char != 0) {
    *--text = static_cast<char>(spec->sign_char);
  }
  // '#' has no meaning for decimal numbers, and the number field would otherwise put a prefix in
  // front.
  spec->alt_flag = 0;
  return gen_fmt_field(spec, text);
}

int gen_fmt_unsigned(GenFormatSpec* spec, uint64_t value) {
  char buffer[kNumberBuffer];
  char* end = buffer + sizeof buffer - 1;
  *end = '\0';
  spec->alt_flag = 0;
  return gen_fmt_field(spec, gen_fmt_utoa_dec(end, value));
}

int gen_fmt_octhex(GenFormatSpec* spec, uint64_t value) {
  char buffer[kNumberBuffer];
  char* end = buffer + sizeof buffer - 1;
  *end = '\0';
  bool octal = (spec->conversion | 0x20) == 'o';
  // Zero gets no "0x" prefix. The exception is octal with '#' and precision 0, where the alternate
  // '0' is the only digit that appears.
  if (value == 0 && !(octal && spec->precision == 0)) {
    spec->alt_flag = 0;
  }
  return gen_fmt_field(spec, gen_fmt_utoa_base(end, value, octal ? 3 : 4, spec->conversion == 'X'));
}

int64_t gen_fmt_strnlen(const char* text, int32_t precision) {
  if (precision < 0) {
    return static_cast<int64_t>(strlen(text));
  }
  // Looks at no more than precision bytes, so a text with a precision needs no NUL within that
  // range.
  const void* nul = memchr(text, '\0', static_cast<size_t>(precision));
  return nul != nullptr ? static_cast<const char*>(nul) - text : precision;
}

int gen_fmt_wcs_bytes(const char16_t* text, int32_t limit) {
  int total = 0;
  for (; *text != 0 && total < limit; ++text) {
    char bytes[MB_LEN_MAX];
    int k = wctomb(bytes, static_cast<wchar_t>(*text));
    if (k < 0) {
      return -1;
    }
    // A character is never split: with a limit of 4 and characters of three bytes each, only the
    // first one counts and the result is 3.
    if (k > limit - total) {
      break;
    }
    total += k;
  }
  return total;
}

int gen_vformat_err(void* context, GenOutputFn output, const char* format, va_list* cursor, int32_t* error_slot) {
  return gen_vformat_spans(context, output, nullptr, format, cursor, error_slot);
}

int gen_vformat_spans(void* context, GenOutputFn output, GenSpanFn span, const char* format, va_list* cursor,
                      int32_t* error_slot) {
  if (error_slot != nullptr) {
    *error_slot = GEN_FMT_ERR_NONE;
  }
  // A null format prints "(null)" as literal text.
  const char* pos = format != nullptr ? format : "(null)";
  GenFormatSpec spec{};
  spec.context = context;
  spec.output = output;
  spec.span = span;
  int64_t count = 0;
  while (*pos != '\0') {
    if (*pos != '%') {
      // A run of literal characters, cut where the count would pass the
      // int range, so that exactly the characters before the failure go out.
      size_t run = strcspn(pos, "%");
      // One character more than an int can count is let through, so that the test at the end of
      // the loop sees the overflow and fails the call.
      int64_t room = static_cast<int64_t>(INT_MAX) + 1 - count;
      if (static_cast<int64_t>(run) > room) {
        run = static_cast<size_t>(room);
      }
      gen_fmt_emit_bytes(&spec, pos, run);
      pos += run;
      count += static_cast<int64_t>(run);
    } else {
      ++pos;
      Parse parsed = parse_directive(&spec, &pos, cursor);
      // A format that ends in a lone '%' stops quietly: "50%" yields "50" and returns 2.
      if (parsed == Parse::kEnd) {
        break;
      }
      int width = parsed == Parse::kDirective ? convert(&spec, cursor, count, error_slot) : -1;
      if (width < 0) {
        return output_failed(error_slot);
      }
      count += width;
    }
    if (count > INT_MAX) {
      return output_failed(error_slot);
    }
  }
  return static_cast<int>(count);
}

int gen_vformat(void* context, GenOutputFn output, const char* format, va_list args) {
  va_list cursor;
  // On some platforms va_list is an array type that turns into a pointer as a parameter, so the
  // address of args would have the wrong type. The copy is a true va_list.
  va_copy(cursor, args);
  int result = gen_vformat_err(context, output, format, &cursor, nullptr);
  va_end(cursor);
  return result;
}

int gen_buffer_sink(int ch, void* state) {
  auto* sink = static_cast<GenBufferSinkState*>(state);
  // A full buffer drops the character, yet the formatter goes on counting, so the result still
  // tells the length needed.
  if (sink->room != 0) {
    *sink->next++ = static_cast<char>(ch);
    --sink->room;
  }
  return ch;
}

void gen_buffer_span(const char* bytes, size_t n, void* state) {
  auto* sink = static_cast<GenBufferSinkState*>(state);
  size_t taken = n < sink->room ? n : static_cast<size_t>(sink->room);
  memcpy(sink->next, bytes, taken);
  sink->next += taken;
  sink->room -= taken;
}

int gen_vsnprintf_err(char* buffer, size_t size, const char* format, va_list* cursor, GenFormatErrorFn on_error) {
  if (buffer == nullptr) {
    size = 0;
  }
  // The sink may fill all size bytes, including the last one that the NUL will need.
  GenBufferSinkState sink{buffer, size};
  int32_t code = GEN_FMT_ERR_NONE;
  // With size 0 the output is null, so nothing is stored and only the length is worked out. The
  // code slot exists only with an error handler, so without one null strings and %n are not
  // refused.
  int result = gen_vformat_spans(&sink, size != 0 ? gen_buffer_sink : nullptr, gen_buffer_span, format, cursor,
                                 on_error != nullptr ? &code : nullptr);
  if (sink.room != 0) {
    *sink.next = '\0';
  } else if (size != 0) {
    // The buffer is full, so the last stored character gives way to the NUL: "hello" into 4 bytes
    // leaves "hel", and the result is 5.
    buffer[size - 1] = '\0';
  }
  // With a recorded code, the handler's return value becomes the result. The buffer is already
  // terminated by then.
  return code != GEN_FMT_ERR_NONE ? on_error(code) : result;
}

int gen_vsnprintf(char* buffer, size_t size, const char* format, va_list args) {
  va_list cursor;
  va_copy(cursor, args);
  int result = gen_vsnprintf_err(buffer, size, format, &cursor, nullptr);
  va_end(cursor);
  return result;
}

int gen_snprintf(char* buffer, size_t size, const char* format, ...) {
  va_list args;
  va_start(args, format);
  int result = gen_vsnprintf(buffer, size, format, args);
  va_end(args);
  return result;
}
