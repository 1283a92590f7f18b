// Name hash, in-place tokenizer, boolean words and command-line options.
//
// Every name in the engine (files, archive paths, cache files, configuration
// keys, texts, sounds, frames, callbacks) is identified by its 32-bit hash;
// stored data depends on the exact value, so the formula below is fixed:
//
//   h = sum over the hashed characters c_i (i counted from 1) of
//       c_i * i * 0x600937^i   (mod 2^32, c_i taken as a signed byte)
//
// Text is 8-bit and NUL-terminated. "White space" is the C locale's space
// class (space, \t, \n, \v, \f, \r); bytes above 127 are never white space
// and are never case-folded.
#pragma once

#include <cstdint>

// Hash of a NUL-terminated text. skipWhite != 0 passes over white space
// without counting it; upper != 0 folds a-z to A-Z first. 0 for an empty or
// null text. Variants in use: (0, 1) file and cache names, (1, 1)
// configuration keys, text ids and list names, (0, 0) case-sensitive names.
uint32_t String_Hash(const char* text, int32_t skipWhite, int32_t upper);

// The same sum over `length` raw bytes with c_i = byte_i + 1 (so 1..256; a
// zero byte counts). 0 for length 0. Used as the save-data checksum.
uint32_t String_HashBuffer(const void* bytes, uint32_t length);

// 1 for "TRUE", "YES", "ON" and "1" (any case); 0 for everything else,
// including a null text.
int32_t String_ParseBool(const char* text);

// Position of the first place in `text` where `pattern` matches without
// regard to case over the pattern's length; null for an empty or null text
// or when the text ends first. An empty pattern matches at the start.
const char* String_FindSubstring(const char* text, const char* pattern);
char* String_FindSubstring(char* text, const char* pattern);

// Splits `text` in place. Separators are replaced by NUL; word starts are
// stored in words[0..max-1] (words may be null to only count). `separator`
// null means "a run of white space", otherwise an exact, case-sensitive
// occurrence of that whole text. With quotes != 0 a double quote opens a run
// in which nothing separates (an opening quote at a word's start is skipped)
// and the closing quote becomes NUL. Returns the number of words found,
// which may exceed max; an empty text has 0 words and a text ending in a
// separator ends with an empty word.
int32_t String_Tokenize(char* text, char** words, int32_t max, const char* separator, int32_t quotes);

// String_Tokenize with white-space separation.
int32_t String_TokenizeWhitespace(char* text, char** words, int32_t max, int32_t quotes);

// Reads hexadecimal digits while the value so far is at most 0x0FFFFFFF
// (so at most eight significant digits). When `end` is given it receives the
// first character not read (the start for an empty or non-hex text).
uint32_t String_ParseHex(const char* text, const char** end);

// Command-line option readers. An option is a word "-name" with the name
// matched without regard to case; null words (already consumed) are
// skipped. After `consume` come pairs (const char* name, T* value) ended by
// a null name. Absent options leave values unchanged, so callers preset
// defaults. With consume != 0 the words used are set to null.
//
// Bool (T = int32_t): "-name" as the last word, or followed by a null word
// or a word beginning with '-', gives 1 (and consumes only the option word).
// Otherwise the next word is its argument: TRUE/YES/ON give 1, FALSE/NO/OFF
// give 0, any other word leaves the value unchanged; both words consumed.
void String_GetBoolOptions(int32_t count, char** words, int32_t consume, ...);

// Int (T = int32_t): "-name value" sets the value to the leading decimal
// integer of the word (0 when it has none; saturated to the int32 range).
// An option word with no following word leaves the value unchanged.
void String_GetIntOption(int32_t count, char** words, int32_t consume, ...);

// String (T = char*): "-name value" points the value at the word inside the
// caller's text (still valid after consumption). No following word: unchanged.
void String_GetStringOption(int32_t count, char** words, int32_t consume, ...);

// value | mask when set != 0, else value & ~mask.
uint32_t String_SetBits(uint32_t value, uint32_t mask, int32_t set);
