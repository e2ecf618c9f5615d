#pragma once

struct sqlite3;

namespace brimvale {

/// An SQLite file layer over the library's own, for a new scan file: once `startWritingBehind` is called on
/// a connection, the pages the library writes to its main database file are copied into a short queue and
/// written by a helper thread, so the connection's thread goes on with its B-trees instead of waiting in
/// the kernel; the helper also starts the write-back of what it wrote, so the commit's sync has little left
/// to wait for. Every other file, and the main file until then, goes straight through.
///
/// The bytes and their order in the file are the library's own: writes to the same place land in the order
/// they were made, a read of a place with a write still queued waits for it, and a sync, truncation, size
/// query, file control (other than the size hint) or close waits for the queue to be written first. A
/// write the helper could not make fails the library's next call on that file (write, read, sync, size,
/// close) with the code the library's own layer would have given, so the statement or commit fails as it
/// would have; a full disk or a quota met reads as a full disk (SQLITE_FULL). A file written so is for a
/// transaction whose failure discards the file: what was queued after a failed write is dropped.
///
/// Threading: the connection's thread makes every call; the helper thread only writes and starts the
/// write-back. The helper ends when the file is closed.
namespace writebehind {

/// The name to open a connection with (sqlite3_open_v2's last argument); registers the layer on first use.
/// Null when the library refuses it: open without it then.
const char* vfsName();

/// Starts writing behind on the main database file of `db`, opened with `vfsName()`, through `fd`: a
/// descriptor of that same file, which the caller keeps open until after the connection is closed. False
/// when `db` was not opened with this layer; nothing changes then.
bool startWritingBehind(sqlite3* db, int fd);

} // namespace writebehind
} // namespace brimvale
