// Path helpers over 8-bit strings in the active code page.
#pragma once

#include <cstddef>
#include <cstdint>

// Size of every path buffer: at most 259 characters and a terminating zero.
constexpr size_t kPathSize = 260;
// Each component SplitPath gives is cut to this many bytes.
constexpr size_t kComponentMax = 255;

// Splits path into drive ("C:" or ""), directory (up to and including the
// last '\' or '/'), base name and extension (from the last dot on). Any
// output may be null; drive needs 3 bytes, the others kComponentMax + 1.
void SplitPath(const char* path, char* drive, char* dir, char* base, char* ext);
// Composes drive, directory, base name and extension (any may be empty or
// null) into out, cut to outSize - 1 bytes; returns the full length it needs,
// so a result >= outSize means the path did not fit.
size_t MakePath(char* out, size_t outSize, const char* drive, const char* dir,
                const char* base, const char* ext);
// Joins a and b ("%s%s") into a kPathSize buffer; 1, or 0 (out holds what
// fits) when the result would not fit.
int JoinPath(char* out, const char* a, const char* b);
// Copies src into a kPathSize buffer; 1, or 0 (out holds what fits) when it is too long.
int CopyPath(char* out, const char* src);
// The absolute form of path into a kPathSize buffer; 1, or 0 on failure or
// when it would not fit. An empty path gives the current directory.
int AbsolutePath(const char* path, char* out);
// Fills the trailing 'X's of tmpl (at most five) with the decimal digits of
// the thread identifier, least significant last: "ZIPXXXXX" -> "ZIP00420".
void MakeTempName(char* tmpl);
// MakeTempName with a given number in place of the thread identifier.
void FillTempDigits(char* tmpl, uint32_t number);
// The temporary path for a build: destPath's drive and folder, "ZIP" plus
// five digits, and ext ("exe" or "zip"), into a kPathSize buffer. The digits
// start from MakeTempName's and are varied until the path names no existing
// file. 1, or 0 when it does not fit or every name is taken.
int MakeFreeTempPath(const char* destPath, const char* ext, char* out);
// The k-th name MakeFreeTempPath tries (k counts from 0), into a kPathSize
// buffer; 0 when it does not fit or k is past the last of the five-digit names.
int TempPathCandidate(const char* destPath, const char* ext, uint32_t k, char* out);
// Makes path the current directory; 1 on success.
int ChangeDir(const char* path);
// Deletes a file; 1 on success.
int RemoveFile(const char* path);
