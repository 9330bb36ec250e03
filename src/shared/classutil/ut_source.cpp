/*
 * Turns a configuration file and its includes into tokens. Bytes pass from the block of the
 * topmost file into one logical line, which goes to the preprocessor when it is a directive and
 * otherwise becomes the bottom of a stack of text segments, with macro values pushed above it. The
 * reading methods find their place through skipToToken(), which pops used-up segments and takes
 * the next line when none is left. Taking a line recycles the token storage, so token texts last
 * only until then, and even a look ahead can end them.
 */
#include "ut_source.h"

#include <cstdio>
#include <cstring>

#include "gen_diriter.h"
#include "gen_filecontents.h"
#include "gen_filestat.h"
#include "gen_mbyte.h"
#include "gen_path.h"
#include "gen_string.h"
#include "genout.h"
#include "indgen.h"
#include "plat_file.h"
#include "plat_proc.h"
#include "ut_token.h"

namespace {

constexpr int32_t kMinimumTokenReserve = 16000;
constexpr int32_t kReadBlock = 16384;
constexpr int64_t kMaximumTokenReserve = 0x7fff0000;
constexpr int kError = 0;
constexpr int kWarning = 1;

int32_t tokenReserve(int32_t lineLength) {
  // Three times the line plus 512, computed in 64 bits so that a long line cannot overflow: 10000
  // bytes reserve 30512, while 100 bytes give 812 and are raised to 16000.
  int64_t wanted = 3 * static_cast<int64_t>(lineLength) + 512;
  if (wanted > kMaximumTokenReserve) wanted = kMaximumTokenReserve;
  return wanted < kMinimumTokenReserve ? kMinimumTokenReserve : static_cast<int32_t>(wanted);
}

bool startsWith(const char* text, const char* prefix) { return strncmp(text, prefix, strlen(prefix)) == 0; }

}  // namespace

// A block of token texts; texts never move once stored.
struct SourceReader::TokenBlock {
  TokenBlock* next;
  int32_t capacity;
  int32_t used;
  // The characters follow the header directly, in the same allocation.
  char* data() { return reinterpret_cast<char*>(this + 1); }

  static TokenBlock* make(int32_t capacity, TokenBlock* next) {
    // The field used is not set here and relies on the allocation being zeroed.
    auto* block = static_cast<TokenBlock*>(gen_hook_zalloc(1, sizeof(TokenBlock) + static_cast<uint64_t>(capacity)));
    block->next = next;
    block->capacity = capacity;
    return block;
  }
  static void releaseChain(TokenBlock* block) {
    while (block != nullptr) {
      TokenBlock* next = block->next;
      gen_hook_free(block);
      block = next;
    }
  }
};

SourceFile::~SourceFile() {
  // Takes the whole chain below along, so code that drops a single entry must clear its next
  // pointer first, as nextFile() does.
  delete next;
  if (stream != nullptr) gen_fclose(stream);
  gen_hook_free(block);
  gen_hook_free(path);
  gen_hook_free(directory);
  delete includeMany;
}

SourceSegment::~SourceSegment() {
  // Iteratively, so that a long chain cannot exhaust the stack.
  SourceSegment* below = next;
  while (below != nullptr) {
    SourceSegment* after = below->next;
    // Detached first, so that the destructor run by the delete finds no chain of its own.
    below->next = nullptr;
    delete below;
    below = after;
  }
}

SourceReader::SourceReader(uint8_t errorMode, bool wordTokens, DefinitionTable* globalMacros, FileAccessHooks* hooks)
    : m_errorMode(errorMode),
      m_wordTokens(wordTokens ? 1 : 0),
      m_preprocessor(simple_preprocessor::create('%', globalMacros, hooks)),
      m_hooks(hooks) {}

SourceReader::~SourceReader() {
  delete m_files;
  delete m_segments;
  delete m_freeSegments;
  TokenBlock::releaseChain(m_tokens);
  gen_hook_free(m_topName);
  gen_hook_free(m_position);
  delete m_preprocessor;
}

// Counts include_many entries as well as open files, which is why include() reserves two levels
// for them.
int SourceReader::fileDepth() const {
  int depth = 0;
  for (const SourceFile* file = m_files; file != nullptr; file = file->next) ++depth;
  return depth;
}

bool SourceReader::open(const char* path) {
  // A reader takes one top file in its life. A failed open leaves both fields untouched, so
  // another path may still be tried.
  if (path == nullptr || m_topName != nullptr || m_opened.count() != 0) return false;
  if (!openFile(path, true)) return false;
  m_topName = gen_strdup(path);
  return true;
}

// Through the hooks' open when they have one; else the library's own open
// of a regular file, viewpath-aware and without waiting.
FILE* SourceReader::openStream(const char* path) {
  if (m_hooks != nullptr && m_hooks->openFileFn != nullptr) return FileAccessHooks::openFile(m_hooks, path, "rt");
  const int fd = gen_open_regular_file(path);
  if (fd < 0) return nullptr;
  FILE* stream = plat_fdopen(fd, "r");
  // Without a stream nothing else would close the descriptor.
  if (stream == nullptr) plat_close(fd);
  return stream;
}

bool SourceReader::openFile(const char* path, bool quietly) {
  FILE* stream = openStream(path);
  if (stream == nullptr) {
    if (!quietly) error("could not open \"%s\" ", path);
    return false;
  }
  m_opened.append(path);
  auto* file = new SourceFile;
  file->path = gen_strdup(path);
  file->directory = gen_dirname(path);
  file->stream = stream;
  // The including file stays below with its block and read position, and reading resumes there
  // once this entry is popped.
  file->next = m_files;
  m_files = file;
  defineDirectory();
  return true;
}

// Keeps __DIR__ in step with the topmost file. It has to run after each push or pop; a file
// without a directory part removes the macro, so that the value of another file does not linger.
void SourceReader::defineDirectory() {
  if (m_files == nullptr) return;
  if (m_files->directory != nullptr) {
    m_preprocessor->define("__DIR__", m_files->directory);
  } else {
    m_preprocessor->undefine("__DIR__");
  }
}

void SourceReader::failInput() {
  // Stops takeLine() from reading further; segments already on the stack can still be read.
  m_ended = true;
  m_inputFailed = true;
}

// Reads the next block of the file; false at its end (or on a read error).
bool SourceReader::fillBlock(SourceFile* file) {
  if (file->block == nullptr) file->block = static_cast<char*>(gen_hook_zalloc(1, kReadBlock));
  file->blockNext = 0;
  file->blockFill = static_cast<int32_t>(fread(file->block, 1, kReadBlock, file->stream));
  return file->blockFill > 0;
}

// The next byte of the file without taking it, or EOF.
int SourceReader::peekByte(SourceFile* file) {
  if (file->blockNext == file->blockFill && !fillBlock(file)) return EOF;
  // The cast keeps byte 0xFF apart from EOF.
  return static_cast<unsigned char>(file->block[file->blockNext]);
}

// The bytes of a physical line are taken in runs up to the next line end or
// zero byte, which the block is searched for.
int SourceReader::readLogicalLine(SourceFile* file) {
  m_line.clear();
  int lines = 0;
  bool collected = false;
  int64_t taken = 0;
  for (;;) {
    // A last line without a line end still counts as one; only a read that finds nothing at all
    // returns 0.
    if (peekByte(file) == EOF) return lines == 0 ? (collected ? 1 : 0) : lines;
    const char* from = file->block + file->blockNext;
    const char* end = file->block + file->blockFill;
    const char* stop = from;
    while (stop != end && *stop != '\n' && *stop != '\r' && *stop != '\0') ++stop;
    if (stop != from) {
      collected = true;
      m_line.appendChars(from, static_cast<int32_t>(stop - from));
    }
    taken += stop - from;
    // Checked after each run, so an endless line is given up after at most one block beyond the
    // limit. Continuation lines add to the same count.
    if (taken > UT_SOURCE_MAX_LINE_BYTES) return -1;
    file->blockNext = static_cast<int32_t>(stop - file->block);
    // The run reached the end of the block, not of the line: the next peekByte() refills and the
    // line goes on.
    if (stop == end) continue;
    // Copied out because peekByte() below may refill the block and overwrite the byte that stop
    // points to.
    char c = *stop;
    ++file->blockNext;
    ++taken;
    // Zero bytes are dropped from the text, since later scanning stops at a zero, but they still
    // mark the line as present.
    if (c == '\0') {
      collected = true;
      continue;
    }
    if (c == '\r' && peekByte(file) == '\n') {
      ++file->blockNext;
      ++taken;
    }
    ++lines;
    if (m_line.length() == 0 || m_line.lastChar() != '\\') return lines;
    m_line.dropLast();
  }
}

bool SourceReader::takeLine() {
  while (!m_ended && m_files != nullptr) {
    SourceFile* file = m_files;
    if (file->stream == nullptr) {
      nextFile();
      continue;
    }
    file->currentLine = file->nextLine;
    int lines = readLogicalLine(file);
    if (lines < 0) {
      error("line longer than %lld bytes", static_cast<long long>(UT_SOURCE_MAX_LINE_BYTES));
      failInput();
      return false;
    }
    if (lines == 0) {
      // The end of a file that could not be read (a directory, say) is no
      // end of its text: the input fails instead of reading as empty.
      if (std::ferror(file->stream)) {
        error("could not read \"%s\" ", file->path);
        failInput();
        return false;
      }
      nextFile();
      continue;
    }
    file->nextLine += lines;
    const char* text = m_line.text();
    const char* first = ut_skip_blanks(text);
    // Directives are passed on even while lines are being skipped, as otherwise the %else or
    // %endif that ends the skipping would be missed.
    if (*first == '%') {
      directive(first);
      continue;
    }
    if (m_preprocessor->isSkipping()) continue;
    resetTokens(m_line.length());
    // The expansion limit applies to each logical line separately.
    m_lineExpansion = 0;
    // The segment points into m_line itself, so m_line must not change while it is on the stack.
    // skipToToken() ensures this by taking a line only when the stack is empty.
    pushSegment(nullptr, 0, text);
    return true;
  }
  return false;
}

void SourceReader::directive(const char* line) {
  m_preprocessor->processDirective(line);
  if (m_preprocessor->isSkipping() || !m_preprocessor->includePending()) return;
  const char* name = m_preprocessor->includeName();
  // A relative name is resolved against the directory of the including file, not the working
  // directory: b.cfg included from conf/a.cfg is looked for in conf.
  char* joined = gen_path_is_absolute(name) || m_files->directory == nullptr ? gen_strdup(name)
                                                                             : gen_path_join(m_files->directory, name);
  include(joined, m_preprocessor->isIncludeMany());
  gen_hook_free(joined);
}

void SourceReader::include(const char* path, bool many) {
  // An include_many pushes its list entry and the first listed file.
  if (fileDepth() + (many ? 2 : 1) > UT_SOURCE_MAX_FILE_DEPTH) {
    error("includes nested too deeply at \"%s\" ", path);
    failInput();
  } else if (many) {
    includeMany(path);
  } else if (FileAccessHooks::allowRead(m_hooks, m_files->path, path, fileDepth()) && !openFile(path, false)) {
    failInput();
  }
}

void SourceReader::includeMany(const char* pattern) {
  const char* leaf = gen_basename(pattern);
  if (leaf == nullptr || !startsWith(leaf, "*.")) {
    error("Unsupported format for include_quent");
    failInput();
    return;
  }
  char* directory = gen_dirname(pattern);
  GenDirIter iterator;
  if (!gen_diriter_open(&iterator, directory != nullptr ? directory : "")) {
    error("could not open directory \"%s\" ", directory != nullptr ? directory : "");
    gen_diriter_close(&iterator);
    gen_hook_free(directory);
    failInput();
    return;
  }
  gen_diriter_set_filter(&iterator, 0, leaf + 2);
  gen_diriter_set_options(&iterator, 1, 1, 1);
  auto* list = new StringList;
  while (gen_diriter_next(&iterator) != nullptr) list->append(iterator.path);
  gen_diriter_close(&iterator);
  gen_hook_free(directory);
  // A directory without matching files is no error; the include simply adds nothing.
  if (list->count() == 0) {
    delete list;
    return;
  }
  // Sorting makes the reading order independent of the order in which the directory lists its
  // files.
  list->sort(false, false, ut_compare_strings);
  auto* entry = new SourceFile;
  // The entry has neither stream nor path. The missing stream makes nextFile() draw from the list
  // instead of popping the including file, and positionText() passes over an entry without a path.
  entry->includeMany = list;
  entry->next = m_files;
  m_files = entry;
  nextFile();
}

// Pops finished entries down to the next file to read: the next file of an
// include_many list, or the including file. False when a listed file could
// not be opened (the input then ends).
bool SourceReader::nextFile() {
  if (m_files != nullptr && m_files->stream != nullptr) {
    SourceFile* done = m_files;
    m_files = done->next;
    // Detached because the destructor would otherwise delete the including files too.
    done->next = nullptr;
    delete done;
  }
  while (m_files != nullptr && m_files->stream == nullptr) {
    StringList* list = m_files->includeMany;
    if (list != nullptr && list->count() > 0) {
      // The path is held in a string of its own, as removeFirst() takes away the entry it came
      // from before the file is opened.
      UTString path = list->head()->text;
      list->removeFirst();
      if (openFile(path, false)) return true;
      failInput();
      return false;
    }
    SourceFile* empty = m_files;
    m_files = empty->next;
    empty->next = nullptr;
    delete empty;
  }
  // Gives __DIR__ back the directory of the file that reading returns to.
  defineDirectory();
  return true;
}

// Puts a text on top of the stack. With a macro name the segment holds the value itself; without
// one it only points at the caller's text, which must outlive it. Used segments are taken from the
// free list first.
void SourceReader::pushSegment(const char* macroName, int nameLength, const char* text) {
  SourceSegment* segment = m_freeSegments;
  if (segment != nullptr) {
    m_freeSegments = segment->next;
  } else {
    segment = new SourceSegment;
  }
  if (macroName != nullptr) {
    segment->macroName.assign(macroName, nameLength);
    segment->value = text;
    segment->cursor = segment->value.c_str();
  } else {
    segment->macroName.clear();
    segment->value.clear();
    segment->cursor = text;
  }
  segment->next = m_segments;
  m_segments = segment;
}

// Needs a segment on the stack. It goes to the free list for the next push, and reading continues
// at the cursor of the segment below.
void SourceReader::popSegment() {
  SourceSegment* segment = m_segments;
  m_segments = segment->next;
  segment->macroName.clear();
  segment->value.clear();
  segment->next = m_freeSegments;
  m_freeSegments = segment;
}

void SourceReader::resetTokens(int32_t lineLength) {
  int32_t reserve = tokenReserve(lineLength);
  // A single block that is large enough is reused. A chain, left by a line that outgrew its
  // reserve, is replaced by one new block.
  if (m_tokens != nullptr && m_tokens->next == nullptr && m_tokens->capacity >= reserve) {
    m_tokens->used = 0;
    return;
  }
  TokenBlock::releaseChain(m_tokens);
  m_tokens = TokenBlock::make(reserve, nullptr);
}

const char* SourceReader::storeToken(const char* text, int32_t length) {
  if (m_tokens == nullptr || m_tokens->capacity - m_tokens->used < length + 1) {
    // The new block goes in front and the full ones stay, so earlier tokens of the line keep their
    // addresses. The extra byte is for the terminator.
    m_tokens = TokenBlock::make(length + 1 > kMinimumTokenReserve ? length + 1 : kMinimumTokenReserve, m_tokens);
  }
  char* out = m_tokens->data() + m_tokens->used;
  memcpy(out, text, static_cast<size_t>(length));
  out[length] = '\0';
  m_tokens->used += length + 1;
  m_lastToken = out;
  return out;
}

// Returns the start of the next token without taking it, or null when there is none. The cursor is
// left on that start, so repeated calls give the same place.
const char* SourceReader::skipToToken() {
  for (;;) {
    while (m_segments != nullptr) {
      const char* p = ut_skip_blanks(m_segments->cursor);
      m_segments->cursor = p;
      // A '#' at the start of a token drops the rest of its segment: the remainder of the line, or
      // only that of the macro value being read.
      if (*p != '\0' && *p != '#') return p;
      popSegment();
    }
    if (m_heldToLine != 0 || !takeLine()) return nullptr;
  }
}

bool SourceReader::onSegmentStack(const char* name, int length) const {
  for (const SourceSegment* s = m_segments; s != nullptr; s = s->next) {
    if (!s->macroName.isNull() && s->macroName.length() == length && strncmp(s->macroName, name, length) == 0) {
      return true;
    }
  }
  return false;
}

int SourceReader::macroDepth() const {
  int depth = 0;
  for (const SourceSegment* s = m_segments; s != nullptr; s = s->next) depth += s->macroName.isNull() ? 0 : 1;
  return depth;
}

// Without copy the value is pushed and the following tokens come from it; with copy it is appended
// to m_scratch and the stack ends as it was. False means nothing was expanded, and the caller uses
// the written text.
bool SourceReader::expandMacro(const char* name, int length, bool copy, bool required) {
  UTString macro(name, length);
  const char* value = m_preprocessor->lookup(macro, required);
  if (value == nullptr) return false;
  // With A defined as B and B as A, reading A puts both on the stack, and the second A is refused
  // here.
  if (onSegmentStack(name, length)) {
    error("macro recursion detected for: \"%s\"", macro.c_str());
    return false;
  }
  if (macroDepth() >= UT_SOURCE_MAX_MACRO_DEPTH) {
    error("macro nesting too deep for: \"%s\"", macro.c_str());
    return false;
  }
  // The depth limit alone would not bound the size: ten levels that each name the next one twice
  // already yield 1024 copies of the last value.
  m_lineExpansion += static_cast<int64_t>(strlen(value));
  if (m_lineExpansion > UT_SOURCE_MAX_LINE_EXPANSION) {
    error("macro expansion too long for: \"%s\"", macro.c_str());
    return false;
  }
  pushSegment(name, length, value);
  if (!copy) return true;
  copyValue(m_segments->cursor);
  popSegment();
  return true;
}

void SourceReader::copyIdentifier(const char* name, int length, const char* asWritten, int writtenLength,
                                  bool required) {
  if (!expandMacro(name, length, true, required)) m_scratch.appendChars(asWritten, writtenLength);
}

// Copies a macro value into the quoted token being built, expanding the
// macros it names and escaping what the quoting rules escape.
void SourceReader::copyValue(const char* value) {
  const char* v = value;
  while (*v != '\0') {
    // A multibyte character is copied whole, so that none of its bytes is taken for a quote, a
    // backslash or a letter.
    int n = gen_mblen(v);
    if (n > 1) {
      m_scratch.appendChars(v, n);
      v += n;
    } else if (ut_is_ident_start(*v)) {
      const char* end = ut_scan_ident(v);
      // A bare name inside a value is looked up without being required, so ordinary words stay as
      // they are and cause no message.
      copyIdentifier(v, static_cast<int>(end - v), v, static_cast<int>(end - v), false);
      v = end;
    } else if (ut_is_digit(*v)) {
      const char* end = ut_scan_number(v);
      // At least one character is taken, or the loop would never move on.
      if (end == v) end = v + 1;
      m_scratch.appendChars(v, static_cast<int32_t>(end - v));
      v = end;
    } else if (v[0] == '$' && v[1] == '{' && strchr(v + 2, '}') != nullptr) {
      const char* close = strchr(v + 2, '}');
      copyIdentifier(v + 2, static_cast<int>(close - v - 2), v, static_cast<int>(close + 1 - v), false);
      v = close + 1;
    } else {
      // The copy lands between double quotes, so a character that has an escape letter is written
      // as a backslash and that letter.
      int letter = ut_escape_letter(static_cast<unsigned char>(*v));
      if (letter != 0) m_scratch.appendChar('\\');
      m_scratch.appendChar(letter != 0 ? static_cast<char>(letter) : *v);
      ++v;
    }
  }
}

// A double-quoted token, copied with its quotes and escapes, with "${NAME}"
// and "$NAME" expanded in copy mode.
const char* SourceReader::quotedToken(const char* p) {
  // Remembered because expansions push and pop segments above it, while the cursor to advance is
  // the one of this segment.
  SourceSegment* segment = m_segments;
  m_scratch.clear();
  m_scratch.appendChar('"');
  const char* q = p + 1;
  while (*q != '\0' && *q != '"') {
    int n = gen_mblen(q);
    const char* close = q[0] == '$' && q[1] == '{' ? strchr(q + 2, '}') : nullptr;
    if (n > 1) {
      m_scratch.appendChars(q, n);
      // The backslash and the character after it are taken together, so an escaped quote does not
      // close the token and an escaped '$' starts no macro.
      q += n;
    } else if (q[0] == '\\' && q[1] != '\0') {
      m_scratch.appendChars(q, 2);
      q += 2;
    } else if (close != nullptr) {
      // An undefined ${NAME} is reported and leaves just NAME, without the braces; an undefined
      // $NAME below stays as written and is not reported.
      copyIdentifier(q + 2, static_cast<int>(close - q - 2), q + 2, static_cast<int>(close - q - 2), true);
      q = close + 1;
    } else if (q[0] == '$' && ut_is_ident_start(q[1])) {
      const char* end = ut_scan_ident(q + 1);
      copyIdentifier(q + 1, static_cast<int>(end - q - 1), q, static_cast<int>(end - q), false);
      q = end;
    } else {
      m_scratch.appendChar(*q++);
    }
  }
  // If the closing quote is missing, the token ends with its segment and has no quote at the end.
  if (*q == '"') m_scratch.appendChar(*q++);
  segment->cursor = q;
  return storeToken(m_scratch.text(), m_scratch.length());
}

const char* SourceReader::operatorEnd(const char* p) const {
  char c = *p;
  if ((c == '&' || c == '+' || c == '-' || c == '|') && p[1] == c) return p + 2;
  if (strchr("&+-|%*/^", c) != nullptr && p[1] == '=') return p + 2;
  return p + 1;
}

const char* SourceReader::nextToken() {
  for (;;) {
    const char* p = skipToToken();
    if (p == nullptr) return m_lastToken = nullptr;
    SourceSegment* segment = m_segments;
    if (*p == '"') return quotedToken(p);
    const char* close = p[0] == '$' && p[1] == '{' ? strchr(p + 2, '}') : nullptr;
    if (close != nullptr) {
      // Moved past the brace before the value is pushed, so that reading resumes there once the
      // value is used up.
      segment->cursor = close + 1;
      if (expandMacro(p + 2, static_cast<int>(close - p - 2), false, true)) continue;
      return storeToken(p + 2, static_cast<int32_t>(close - p - 2));
    }
    const char* end = nullptr;
    if (m_wordTokens != 0 && (ut_is_word_start(*p))) {
      end = ut_scan_word(p);
    } else if (ut_is_ident_start(*p)) {
      end = ut_scan_ident(p);
    } else if (ut_is_digit(*p)) {
      end = ut_scan_number(p);
      if (end == p) end = p + 1;
    } else {
      end = operatorEnd(p);
    }
    segment->cursor = end;
    return storeToken(p, static_cast<int32_t>(end - p));
  }
}

bool SourceReader::atEnd() { return skipToToken() == nullptr; }

// Looks for a token without going on to the next line. It is also true before the first line has
// been taken.
bool SourceReader::atEndOfLine() {
  m_heldToLine = 1;
  bool end = skipToToken() == nullptr;
  m_heldToLine = 0;
  return end;
}

void SourceReader::skipRestOfLine() {
  while (m_segments != nullptr) popSegment();
}

// Compares the text as written, with no macro expanded, and only as a prefix: "on" is accepted at
// "only" and leaves "ly" to be read.
bool SourceReader::acceptLiteral(const char* text) {
  const char* p = skipToToken();
  if (p == nullptr || !startsWith(p, text)) return false;
  m_segments->cursor = p + strlen(text);
  return true;
}

// The first literal wins, so the longer one must come first when they share a beginning: with "<"
// before "<=", the answer 2 could never come.
int SourceReader::acceptEither(const char* a, const char* b) {
  if (acceptLiteral(a)) return 1;
  return acceptLiteral(b) ? 2 : 0;
}

// Null means that the literal is next and has not been taken, or that the input has ended; atEnd()
// tells the two apart.
const char* SourceReader::nextTokenUnless(const char* text) {
  const char* p = skipToToken();
  if (p != nullptr && startsWith(p, text)) return nullptr;
  return nextToken();
}

const char* SourceReader::nextTokenUnlessEither(const char* a, const char* b) {
  const char* p = skipToToken();
  if (p != nullptr && (startsWith(p, a) || startsWith(p, b))) return nullptr;
  return nextToken();
}

const char* SourceReader::readUntil(const char* text) {
  const char* p = skipToToken();
  if (p == nullptr) return nullptr;
  const char* hit = strstr(p, text);
  // The searched text itself is left for the next read. If it does not occur, the rest of the
  // segment is taken, and the search never goes on to another line.
  const char* end = hit != nullptr ? hit : p + strlen(p);
  m_segments->cursor = end;
  return storeToken(p, static_cast<int32_t>(end - p));
}

const char* SourceReader::readUntilUnless(const char* text, const char* literal) {
  const char* p = skipToToken();
  if (p != nullptr && startsWith(p, literal)) return nullptr;
  return readUntil(text);
}

const char* SourceReader::restOfLine() {
  const char* p = skipToToken();
  if (p == nullptr) return nullptr;
  m_segments->cursor = p + strlen(p);
  // Points into the segment rather than into token storage, so the text must be used before the
  // next read, and unquote() does not accept it.
  return p;
}

bool SourceReader::expect(const char* text) {
  // The token is consumed even when it does not match.
  const char* token = nextToken();
  if (token != nullptr && strcmp(token, text) == 0) return true;
  error("expected \"%s\", got \"%s\"", text, token != nullptr ? token : "");
  return false;
}

int32_t SourceReader::expectNumber() {
  const char* token = nextToken();
  if (token != nullptr && ut_is_digit(*token)) {
    // Only the low 32 bits are kept, so a parsed 4294967295 gives -1. A minus sign is not a digit
    // and ends in the error below.
    return static_cast<int32_t>(static_cast<uint32_t>(ut_parse_number(token, nullptr)));
  }
  error("expected a number, got \"%s\"", token != nullptr ? token : "");
  return 0;
}

char* SourceReader::unquote(const char* token) {
  // Only the token stored last is accepted, since the text is rewritten in place inside the token
  // block.
  if (token == nullptr || token != m_lastToken || *token != '"') return nullptr;
  char* text = const_cast<char*>(token);
  return ut_unescape_string(text, text);
}

// The returned text belongs to the reader and lasts until the next call.
const char* SourceReader::positionText() {
  gen_hook_free(m_position);
  const SourceFile* file = m_files;
  while (file != nullptr && file->path == nullptr) file = file->next;
  if (file != nullptr) {
    m_position = gen_mprintf("\"%s\", line %d", file->path, file->currentLine);
  } else if (m_topName != nullptr) {
    m_position = gen_mprintf("\"%s\", At end of source", m_topName);
  } else {
    m_position = gen_strdup("");
  }
  return m_position;
}

void SourceReader::report(int kind, const char* format, va_list args) {
  char* message = format != nullptr ? gen_vmprintf(format, args) : gen_strdup("");
  const char* layout = kind == kError ? "%s: error: %s" : "%s: warning: %s";
  GenMessageCode code = m_errorMode != 0 ? GEN_MSG_BARE : kind == kError ? GEN_MSG_ERROR : GEN_MSG_WARNING;
  gen_message_code(code, layout, positionText(), message);
  gen_hook_free(message);
  // In a nonzero error mode an error ends the process here, after the exit hook has run.
  if (kind == kError && m_errorMode != 0) {
    gen_exit_hook(1);
    plat_exit_now(1);
  }
}

// Returns only in error mode 0, so callers must still leave a usable result behind, as expect()
// does with false and expectNumber() with 0.
void SourceReader::error(const char* format, ...) {
  va_list args;
  va_start(args, format);
  report(kError, format, args);
  va_end(args);
}

void SourceReader::warning(const char* format, ...) {
  va_list args;
  va_start(args, format);
  report(kWarning, format, args);
  va_end(args);
}
