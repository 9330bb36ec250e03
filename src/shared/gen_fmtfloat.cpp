/*
 * Turns one double into the text of an a, e, f or g conversion and sends it to the spec's output.
 * gen_fmt_float_value first puts the sign, or the infinity or NaN text, into a stack buffer and
 * then chooses a path: hexadecimal text is finished by gen_fmt_field, while decimal text takes
 * digits from gen_dtoa, plans them in a DecimalLayout and emits them. The sign must be in the
 * buffer before either path runs, since both read it there. The GenFormatSpec is altered on the
 * way, so it serves one conversion only.
 */
#include "gen_fmtfloat.h"

#include <climits>
#include <clocale>
#include <cmath>
#include <cstring>

namespace {

// Longest locale decimal point copied into a hexadecimal text.
constexpr size_t kMaxPoint = 16;

struct ScaleRow {
  int step;
  double large;
  double down;
  double small;
  double up;
};

// The rows run from coarse to fine. Each large bound is 1e8 divided by its down factor, so a step
// never takes x below 1e8 before the last row. Each small bound keeps x times up below 1e8. For
// 3e20 the second row gives 3e10 and the third 3e7, with 13 powers taken out.
constexpr ScaleRow kScale[] = {
    {100, 1e108, 1e-100, 1e-92, 1e100},
    {10, 1e18, 1e-10, 0.01, 1e10},
    {1, 1e8, 0.1, 1.0, 10},
};

const char* decimal_point() {
  const lconv* conv = localeconv();
  if (conv == nullptr || conv->decimal_point == nullptr || conv->decimal_point[0] == '\0') {
    return ".";
  }
  return conv->decimal_point;
}

bool precision_set(const GenFormatSpec* spec) { return spec->precision != GEN_FMT_PRECISION_UNSET; }

bool is_upper(uint8_t conversion) { return (conversion & 0x20) == 0; }

void emit(const GenFormatSpec* spec, int ch) { spec->output(ch, spec->context); }

void emit_text(const GenFormatSpec* spec, const char* text) {
  for (; *text != '\0'; ++text) {
    emit(spec, static_cast<unsigned char>(*text));
  }
}

// Brings x into [1, 1e8) and returns the power of ten taken out.
int scale(double* x) {
  int p = 0;
  if (*x >= 1e8) {
    for (const ScaleRow& row : kScale) {
      for (; *x >= row.large; *x *= row.down) {
        p += row.step;
      }
    }
  } else if (*x != 0 && *x < 1) {
    // Zero must be kept out of this branch, because no multiplication would ever lift it to the
    // small bound and the loop would not end.
    for (const ScaleRow& row : kScale) {
      for (; *x < row.small; *x *= row.up) {
        p -= row.step;
      }
    }
  }
  return p;
}

// Rounds the digit text up at position n (n >= 1); returns the growth of p.
int round_up(char* digits, int64_t* n, int fixed) {
  // A 9 turns into 0 and carries to the left; the first digit that can grow ends the loop.
  for (int64_t j = *n - 1; j >= 0; --j) {
    if (++digits[j] <= '9') {
      return 0;
    }
    digits[j] = '0';
  }
  digits[0] = '1';
  // In fixed mode the count of digits after the point is given, so one more integer digit needs
  // one more digit in the text. 99.5 without decimals has "99" before rounding, which becomes
  // "100" with p raised from 2 to 3.
  if (fixed) {
    digits[(*n)++] = '0';
  }
  return 1;
}

// Digits past the end of the text read as '0', in step with what gen_fmt_emit_digits prints for
// them.
char digit_at(const char* text, int64_t index) {
  return static_cast<int64_t>(strlen(text)) > index ? text[index] : '0';
}

// Exponent text "e+05", "E-123"; returns its length.
int exponent_text(char* out, int exponent, bool upper) {
  char* t = out;
  *t++ = upper ? 'E' : 'e';
  *t++ = exponent < 0 ? '-' : '+';
  int magnitude = exponent < 0 ? -exponent : exponent;
  // The hundreds digit appears only when needed, while the tens digit is always written: 5 gives
  // "05" and 123 gives "123".
  if (magnitude >= 100) {
    *t++ = static_cast<char>('0' + magnitude / 100);
  }
  *t++ = static_cast<char>('0' + magnitude / 10 % 10);
  *t++ = static_cast<char>('0' + magnitude % 10);
  *t = '\0';
  return static_cast<int>(t - out);
}

// Layout of one decimal text, in emission order.
struct DecimalLayout {
  int64_t integer_digits;  // 0: a single '0' is printed
  int64_t zeros_after_point;
  int64_t fraction_digits;
  const char* integer_source;
  const char* fraction_source;
  char exponent[8];
  int exponent_length;
};

DecimalLayout layout_decimal(const char* digits, int p, int64_t precision, bool exponent_form) {
  DecimalLayout layout{};
  int64_t length = static_cast<int64_t>(strlen(digits));
  layout.integer_source = digits;
  if (exponent_form) {
    layout.integer_digits = 1;
    layout.fraction_digits = precision;
    layout.fraction_source = digits + (length > 0 ? 1 : 0);
  } else if (p > 0) {
    // p can exceed the digits at hand: 1e20 has p = 21 but at most 17 digits. The emitter fills
    // the remaining places with '0', and the fraction source then points at the NUL, so the
    // fraction is zeros as well.
    layout.integer_digits = p;
    layout.fraction_digits = precision;
    layout.fraction_source = digits + (length < p ? length : p);
  } else {
    // For 0.001 with precision 5, p is -2: two zeros follow the point, then three digits, giving
    // "0.00100". The cap stops a tiny value from printing more zeros than the precision allows.
    layout.zeros_after_point = -static_cast<int64_t>(p) < precision ? -static_cast<int64_t>(p) : precision;
    layout.fraction_digits = precision - layout.zeros_after_point;
    layout.fraction_source = digits;
  }
  return layout;
}

// Trailing zeros and digits beyond the 17 significant ones are dropped.
void apply_g_rules(DecimalLayout* layout) {
  if (layout->integer_digits >= 17) {
    layout->fraction_digits = 0;
    layout->zeros_after_point = 0;
    return;
  }
  int64_t room = 17 - layout->integer_digits;
  if (layout->fraction_digits > room) {
    layout->fraction_digits = room;
  }
  while (layout->fraction_digits > 0 && digit_at(layout->fraction_source, layout->fraction_digits - 1) == '0') {
    --layout->fraction_digits;
  }
  // Without a significant digit behind them the zeros after the point go too, and then no point is
  // printed unless the '#' flag asks for it.
  if (layout->fraction_digits == 0) {
    layout->zeros_after_point = 0;
  }
}

// Needs a non-null output, which the caller checks. Blanks go before the sign and zero padding
// after it, and the left flag overrides the zero flag.
void emit_decimal(GenFormatSpec* spec, char sign, const DecimalLayout& layout, const char* point, int padding) {
  if (!spec->left_flag && !spec->zero_flag) {
    gen_fmt_repeat(spec, padding, ' ');
  }
  if (sign != '\0') {
    emit(spec, sign);
  }
  if (!spec->left_flag && spec->zero_flag) {
    gen_fmt_repeat(spec, padding, '0');
  }
  if (layout.integer_digits == 0) {
    emit(spec, '0');
  } else {
    gen_fmt_emit_digits(layout.integer_source, static_cast<int>(layout.integer_digits), spec->context, spec->output);
  }
  if (point != nullptr) {
    emit_text(spec, point);
  }
  gen_fmt_repeat(spec, static_cast<int>(layout.zeros_after_point), '0');
  gen_fmt_emit_digits(layout.fraction_source, static_cast<int>(layout.fraction_digits), spec->context, spec->output);
  emit_text(spec, layout.exponent);
  if (spec->left_flag) {
    gen_fmt_repeat(spec, padding, ' ');
  }
}

// A double as leading digit and fraction bits: hi holds the leading digit
// above the upper 20 fraction bits, lo the lower 32.
struct HexParts {
  uint32_t hi;
  uint32_t lo;
  int exponent;
};

HexParts split_double(double x) {
  uint64_t bits;
  memcpy(&bits, &x, sizeof bits);
  int biased = static_cast<int>(bits >> 52 & 0x7FF);
  HexParts parts{static_cast<uint32_t>(bits >> 32 & 0xFFFFF), static_cast<uint32_t>(bits), 0};
  if (biased != 0) {
    parts.exponent = biased - 1023;
    parts.hi |= uint32_t{1} << 20;
  } else if (parts.hi != 0 || parts.lo != 0) {
    // A subnormal has no implied leading 1, so its leading digit stays 0 with the fixed exponent
    // -1022. Zero keeps exponent 0.
    parts.exponent = -1022;
  }
  return parts;
}

// Adds half a unit of the last of precision digits; the digits below it are
// not printed, so this rounds halves away from zero.
void round_hex(HexParts* parts, int64_t precision) {
  if (precision < 5) {
    // With precision 0 this adds half of the leading digit's unit: 1.5 has hi 0x180000, which
    // becomes 0x200000 and prints as leading digit 2. The exponent is not adjusted for that.
    parts->hi += uint32_t{1} << (19 - 4 * precision);
  } else if (precision < 13) {
    // The shift by 3 makes room to see a carry in bit 29. The three bits it loses belong to the
    // 13th digit, which is not printed in this branch. From precision 13 on nothing needs
    // rounding.
    uint32_t sum = (parts->lo >> 3) + (uint32_t{1} << (48 - 4 * precision));
    if (sum & (uint32_t{1} << 29)) {
      ++parts->hi;
    }
    parts->lo = sum << 3;
  }
}

// "p+0", "P-1022": the mark, the sign and the digits without leading zeros.
void binary_exponent_text(char* out, int exponent, bool upper) {
  *out++ = upper ? 'P' : 'p';
  *out++ = exponent < 0 ? '-' : '+';
  char digits[8];
  char* end = digits + sizeof digits - 1;
  *end = '\0';
  char* first = gen_fmt_utoa_dec(end, static_cast<uint64_t>(exponent < 0 ? -exponent : exponent));
  // gen_fmt_utoa_dec writes no digit for zero, so exponent 0 needs its '0' put in by hand.
  if (first == end) {
    *--first = '0';
  }
  memcpy(out, first, static_cast<size_t>(end - first) + 1);
}

// Hexadecimal digits of the 52 fraction bits (hi: top 20, lo: low 32).
char hex_digit(uint32_t hi, uint32_t lo, int index, const char* set) {
  if (index < 5) {
    return set[(hi >> (16 - 4 * index)) & 0xF];
  }
  return set[(lo >> (28 - 4 * (index - 5))) & 0xF];
}

}  // namespace

// Once the NUL is reached the pointer stays on it, so a text shorter than n is never read past its
// end.
void gen_fmt_emit_digits(const char* text, int n, void* context, GenOutputFn output) {
  for (int i = 0; i < n; ++i) {
    int ch = *text != '\0' ? *text++ : '0';
    output(ch, context);
  }
}

int gen_dtoa(char* digits, double x, int n, int fixed, int long_double) {
  (void)long_double;  // a long double argument is a double here
  x = std::fabs(x);
  if (!std::isfinite(x)) {
    digits[0] = '\0';
    return 0;
  }
  int p = scale(&x);
  int64_t count = n;
  // One digit beyond limit is generated for rounding, so at most 18 digits and the NUL are
  // written, which fills GEN_DTOA_BUFFER exactly. In fixed mode 17 is provisional until p is
  // known.
  int64_t limit = count > 17 || fixed ? 17 : count;
  auto integer = static_cast<int32_t>(x);
  double fraction = (x - integer) * 1e8;
  int64_t k = 0;
  // After scaling, x is below 1e8, so its integer part has at most eight digits. Leading zeros are
  // skipped, and each digit found moves the point one place to the right.
  for (int32_t e = 10000000; e >= 1; e /= 10) {
    if (integer >= e) {
      ++p;
      if (k <= limit) {
        digits[k++] = static_cast<char>('0' + integer / e % 10);
      }
    }
  }
  if (fixed) {
    // n counted digits after the point; adding p turns it into a count from the first significant
    // digit.
    count += p;
    limit = count < 17 ? count : 17;
  }
  while (k <= limit) {
    // Each round takes eight decimal digits from the fraction as one integer and scales the rest
    // up for the next round.
    auto d = static_cast<int32_t>(fraction);
    fraction = (fraction - d) * 1e8;
    for (int32_t e = 10000000; e >= 1 && k <= limit; e /= 10) {
      digits[k++] = static_cast<char>('0' + d / e % 10);
    }
  }
  digits[k] = '\0';
  // The first digit lies more than one place below the last printed one, so nothing can round up:
  // 0.001 with one decimal has p = -2 and count -1.
  if (count < 0) {
    digits[0] = '\0';
    return p;
  }
  // More digits were asked for than the 17 kept, so the text is cut there without rounding and
  // later places print as zeros.
  if (count > limit) {
    count = limit;
  } else if (digits[count] >= '5') {
    // The single digit after the printed ones decides. For 0.5 without decimals count is 0 and
    // that digit is '5', so the text becomes "1" and p goes from 0 to 1.
    if (count == 0) {
      digits[0] = '1';
      count = 1;
      ++p;
    } else {
      p += round_up(digits, &count, fixed);
    }
  }
  digits[count] = '\0';
  return p;
}

int gen_fmt_inf_nan(char* buffer, GenFormatSpec* spec, double x) {
  char* t = buffer;
  char sign = static_cast<char>(spec->sign_char);
  // The sign bit of a NaN is ignored, so it shows only a sign that the flags asked for.
  if (std::signbit(x) && !std::isnan(x)) {
    sign = '-';
  }
  if (sign != '\0') {
    *t++ = sign;
  }
  *t = '\0';
  if (std::isfinite(x)) {
    return 0;
  }
  const char* letters = std::isnan(x) ? "nan" : "inf";
  if (is_upper(spec->conversion)) {
    letters = std::isnan(x) ? "NAN" : "INF";
  }
  strcpy(t, letters);
  return 1;
}

int gen_fmt_decimal_float(char* buffer, GenFormatSpec* spec, double x, bool exponent_form) {
  char sign = buffer[0];
  char* digits = buffer + (sign != '\0' ? 1 : 0);
  int64_t precision = spec->precision < 0 ? 6 : spec->precision;
  int64_t wanted = exponent_form ? precision + 1 : precision;
  // Exponent style counts the digit before the point as well, and the clamp keeps precision + 1
  // from overflowing an int.
  int p = gen_dtoa(digits, x, static_cast<int>(wanted < INT_MAX ? wanted : INT_MAX), !exponent_form,
                   spec->long_double_mark);
  DecimalLayout layout = layout_decimal(digits, p, precision, exponent_form);
  if (exponent_form) {
    // p places the point before the first digit, while this style prints one digit in front of it,
    // hence p - 1: 1234.5 has p = 4 and prints e+03. Zero is given exponent 0 directly.
    layout.exponent_length = exponent_text(layout.exponent, x == 0 ? 0 : p - 1, is_upper(spec->conversion));
  }
  if ((spec->conversion | 0x20) == 'g' && !spec->alt_flag) {
    apply_g_rules(&layout);
  }
  const char* point = nullptr;
  if (layout.fraction_digits > 0 || layout.zeros_after_point > 0 || spec->alt_flag) {
    point = decimal_point();
  }
  int64_t length = (sign != '\0' ? 1 : 0) + (layout.integer_digits > 0 ? layout.integer_digits : 1) +
                   (point != nullptr ? static_cast<int64_t>(strlen(point)) : 0) + layout.zeros_after_point +
                   layout.fraction_digits + layout.exponent_length;
  // The sum is kept in 64 bits so that a field too long for an int is noticed before anything is
  // emitted. Without an output only the width is returned.
  int64_t width = spec->width > length ? spec->width : length;
  if (width > INT_MAX) {
    return -1;
  }
  if (spec->output != nullptr) {
    emit_decimal(spec, sign, layout, point, static_cast<int>(width - length));
  }
  return static_cast<int>(width);
}

int gen_fmt_hexfloat(char* buffer, GenFormatSpec* spec, double x) {
  bool upper = is_upper(spec->conversion);
  const char* set = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  HexParts parts = split_double(x);
  int64_t precision = spec->precision < 0 ? 13 : spec->precision;
  round_hex(&parts, precision);
  char* t = buffer + strlen(buffer);
  *t++ = set[parts.hi >> 20];
  char* point = t;
  if (precision > 0 || spec->alt_flag) {
    const char* text = decimal_point();
    // The cap bounds the text in the buffer: a sign, a digit, 16 bytes of point, 13 digits and an
    // exponent of up to six characters with its NUL take 38 of the 64 bytes.
    size_t n = strnlen(text, kMaxPoint);
    memcpy(t, text, n);
    t += n;
  }
  char* first = t;
  for (int i = 0; i < precision && i < 13; ++i) {
    *t++ = hex_digit(parts.hi, parts.lo, i, set);
  }
  // Without a given precision the shortest exact text is wanted, so trailing zeros go, and the
  // point with them unless '#' was given: 1.0 becomes "1p+0".
  if (!precision_set(spec)) {
    while (t > first && t[-1] == '0') {
      --t;
    }
    if (t == first && !spec->alt_flag) {
      t = point;
    }
  } else if (precision > 13) {
    // A double has only 13 fraction digits, so the others are left to the number field, which puts
    // them in front of the exponent mark: precision 15 inserts two zeros.
    spec->zero_insert = static_cast<int32_t>(precision - 13);
  }
  binary_exponent_text(t, parts.exponent, upper);
  // These settings make gen_fmt_field treat the text as a hexadecimal number: it adds "0x" after
  // the sign and still honours zero padding, which a set precision would switch off. They must
  // come last, since the code above reads the old flag and precision.
  spec->alt_flag = 1;
  spec->precision = GEN_FMT_PRECISION_UNSET;
  spec->conversion = upper ? 'X' : 'x';
  return gen_fmt_field(spec, buffer);
}

int gen_fmt_float_value(GenFormatSpec* spec, double x) {
  char buffer[GEN_FMT_FLOAT_BUFFER];
  if (gen_fmt_inf_nan(buffer, spec, x)) {
    // A set precision makes the number field drop zero padding, so "inf" is padded with blanks.
    // Clearing the '#' flag keeps it from getting a prefix.
    spec->precision = 0;
    spec->alt_flag = 0;
    return gen_fmt_field(spec, buffer);
  }
  int letter = spec->conversion | 0x20;
  if (letter == 'a') {
    return gen_fmt_hexfloat(buffer, spec, x);
  }
  if (letter != 'g') {
    return gen_fmt_decimal_float(buffer, spec, x, letter == 'e');
  }
  int32_t wanted = spec->precision < 0 ? 6 : spec->precision;
  wanted = wanted < 1 ? 1 : wanted;
  char scratch[GEN_DTOA_BUFFER];
  // The trial run finds p after rounding, which decides the style: 999999.5 with six digits rounds
  // to 1000000, so p is 7 and exponent style is used. 0.0001 has p = -3 and stays in plain style.
  int p = gen_dtoa(scratch, x, wanted, 0, spec->long_double_mark);
  if (p < -3 || p > wanted) {
    spec->precision = wanted - 1;
    return gen_fmt_decimal_float(buffer, spec, x, true);
  }
  // The precision counts significant digits here, so those before the point are taken off. For
  // zero with '#', the printed '0' counts as one, which gives "0.00000" at the default precision.
  int64_t fixed = static_cast<int64_t>(wanted) - p - (spec->alt_flag && x == 0 ? 1 : 0);
  spec->precision = static_cast<int32_t>(fixed < INT_MAX ? fixed : INT_MAX);
  return gen_fmt_decimal_float(buffer, spec, x, false);
}

int gen_fmt_float(GenFormatSpec* spec, va_list* cursor) { return gen_fmt_float_value(spec, va_arg(*cursor, double)); }
