// SPDX-License-Identifier: BSD-3-Clause
#ifndef KLNIMAGESOURCE_P_H
#define KLNIMAGESOURCE_P_H

//
//  W A R N I N G
//  -------------
//
// This header is not part of KLNImage's public interface. It holds what the
// frame asks of a buffer source besides its rows, and the gate through which
// the tools read a source off its own thread.
//

#include <QtGlobal>

#include <condition_variable>
#include <memory>
#include <mutex>

class KLNImageSource;
class KLNImageBufferSource;

namespace KLNImageSourceAccess {

// For a mapped file, asks the kernel to read picture rows [firstRow, endRow)
// between columns [left, right) ahead; nothing for data in memory.
void willNeedRows(const KLNImageBufferSource &source, int firstRow, int endRow, int left,
                  int right);

// Whether every byte of source's buffer can be read in place now: always for
// memory; for a mapped file, whether the file still holds all the bytes that
// were mapped (one fstat). A file cut short under its mapping raises SIGBUS
// at the first read of a page past its new end, so a frame reads a shrunk
// file's rows through readRow(), which reads only what the file still holds.
bool holdsWholeBuffer(const KLNImageBufferSource &source);

/*
 * The reads of a source on threads other than its own: auto levels and the
 * region statistics read a source whose supportsConcurrentReads() is true on
 * the thread pool, outside any frame. Such a reader enters the gate for each
 * chunk of rows it reads and leaves it after. The source's own thread
 * changes what readRow() reads (its format; a buffer source's data, byte
 * order and mapping) only while no reader is inside, keeping new ones out
 * meanwhile, and closes the gate before the source goes. The gate outlives
 * its source, so a reader that finds it closed, or the format changed since
 * it began, stops without touching the source.
 *
 * A change waits at most for the chunks being read; no signal is emitted
 * while the gate is shut, so that nothing a receiver does can wait on a
 * reader that waits on the gate.
 */
class ReadGate
{
public:
    // Grows at every change of the source's size, sample type or channel
    // count; a reader begins with it and enters with it.
    quint64 formatVersion() const;

    // For a reader: enters for one chunk and returns true, or returns false
    // (not entered) where the source is gone or its format is no longer the
    // one of version. Waits while the source's thread changes it.
    bool enter(quint64 version);
    // Leaves after the chunk that enter() let in.
    void leave();

    // For the source's own thread: waits for the readers inside and keeps
    // the gate shut until the matching endChange(); nests.
    void beginChange();
    // Opens the gate again; formatChanged sends the readers of the old
    // format away.
    void endChange(bool formatChanged);
    // Waits for the readers inside and sends every later one away: the
    // source is going.
    void close();

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_condition;
    int m_readers = 0;
    int m_changes = 0;
    bool m_closed = false;
    quint64 m_version = 0;
};

// The gate of source, made at the first call; on source's own thread. A
// source nobody read in the background has none and pays nothing.
std::shared_ptr<ReadGate> readGate(const KLNImageSource &source);

// Marks a source that hands its reads on to other sources, which it may
// switch or lose at any time (a stack's current slice): its gate does not
// cover those, so the tools read it on its own thread, whatever its
// supportsConcurrentReads() says (frames still read it on their threads,
// while its own thread waits for them).
void markForwarding(KLNImageSource &source);

// Whether the tools may read source off its own thread through its gate: it
// supports concurrent reads and hands its reads on to no other source.
bool readsOffItsThread(const KLNImageSource &source);

// Holds a reader's entry for one chunk: entered() says whether it may read.
class GateEntry
{
public:
    GateEntry(ReadGate &gate, quint64 version) : m_gate(gate), m_entered(gate.enter(version)) {}
    ~GateEntry()
    {
        if (m_entered)
            m_gate.leave();
    }
    bool entered() const { return m_entered; }

private:
    ReadGate &m_gate;
    const bool m_entered;
    Q_DISABLE_COPY(GateEntry)
};

} // namespace KLNImageSourceAccess

#endif // KLNIMAGESOURCE_P_H
