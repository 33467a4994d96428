#!/usr/bin/env python3
"""Writes the queue_repair target's seeds: python3 fuzz/support/queue_repair_seeds.py
fuzz/corpus/queue_repair. The word numbers, value kinds and operations are
those of fuzz/targets/queue_repair_fuzz.cpp; change both together."""
import os
import struct
import sys

SLOTS, HEADS = 8, 4
SLOW = 0x5A

# Word numbers: the request queue's header, its put-first slot, its slots;
# the keyed queue's header, heads, channel put-first slot and slots.
S = dict(readerAsleep=0, wakePending=1, state=2, waitingWriters=3, reads=4, version=5,
         readyForIO=6, aliveMs=7, aliveSet=8, slots=9, head=10, tail=11, firstHead=12, firstTail=13)
SEQ, PID, TID, ABANDONED_MS, NS = range(5)


def s_first(field):
    return 14 + field


def s_slot(i, field):
    return 19 + 5 * i + field


K = dict(channelAsleep=59, wakePending=60, state=61, version=62, spaceSleepers=63, headsClaimed=64,
         heads=65, head=66, tail=67, firstHead=68, firstTail=69)
OWNER, HSEQ, HSTATE, SLEEPERS, PUT_MS, WAITERS = range(6)


def k_head(i, field):
    return 70 + 6 * i + field


def k_first(field):
    return 94 + field


def k_slot(i, field):
    return 99 + 5 * i + field


FREE, CLAIMED, READY, ABANDONED = range(4)
EMPTY, WRITING, FULL = range(3)
ID_PID, ID_HELPER, ID_MAIN, ID_DEAD_TID, ID_DEAD_PID, ID_ZERO, ID_ONES, ID_RECLAIM = range(8)


class Seed:
    def __init__(self, slow=False):
        self.b = bytearray([SLOW if slow else 0])

    def word(self, w, *value):
        self.b.append(w)
        self.b += bytes(value)
        return self

    # Values.
    def raw32(self, w, v):
        return self.word(w, 0, *struct.pack(">I", v))

    def small(self, w, v):
        return self.word(w, 1, v)

    def pid(self, w):
        return self.word(w, 2)

    def helper(self, w):
        return self.word(w, 3)

    def dead_tid(self, w):
        return self.word(w, 4)

    def main_tid(self, w):
        return self.word(w, 5)

    def ns(self, w):
        return self.word(w, 6)

    def dead_pid(self, w):
        return self.word(w, 7)

    def ident(self, w, lo, hi):
        return self.word(w, 8, lo, hi)

    def seq(self, w, pos, phase):
        """Position pos (below 256) and phase."""
        return self.word(w, 9, phase, pos)

    def seq_lap(self, w, lap, phase):
        """This slot's position of lap lap."""
        return self.word(w, 9, phase | 1 << 2, lap)

    def seq_far(self, w, far, phase):
        return self.word(w, 9, phase | 2 << 2, *struct.pack(">I", far))

    def seq_top(self, w, below, phase):
        return self.word(w, 9, phase | 3 << 2, below)

    def ago(self, w, ms):
        return self.word(w, 10, 0, ms >> 8 & 0xFF, ms & 0xFF)

    def past_bound(self, w, ms):
        """30 s and ms ago."""
        return self.word(w, 10, 3, ms >> 8 & 0xFF, ms & 0xFF)

    def claimer(self, slot, who, ns=True, abandoned_ago=None):
        """slot is s_slot(i, 0)-style base (the sequence word's number)."""
        self.pid(slot + PID)
        {ID_HELPER: self.helper, ID_MAIN: self.main_tid, ID_DEAD_TID: self.dead_tid}[who](slot + TID)
        if ns:
            self.ns(slot + NS)
        else:
            self.raw32(slot + NS, 12345)
        if abandoned_ago is not None:
            if abandoned_ago >= 30000:
                self.past_bound(slot + ABANDONED_MS, abandoned_ago - 30000)
            else:
                self.ago(slot + ABANDONED_MS, abandoned_ago)
        return self

    # Operations: op, then its argument byte.
    def op(self, op, writer=False, who=0, bits=0, flag=False):
        self.b.append(0x80 | op)
        self.b.append((1 if writer else 0) | (who & 7) << 1 | (bits & 7) << 4 | (0x80 if flag else 0))
        return self

    def put(self, writer=True):
        return self.op(0, writer)

    def put_first(self, writer=False):
        return self.op(1, writer)

    def put_waiting(self):
        return self.op(2, True, bits=3)  # 3 ms

    def get(self):
        return self.op(3)

    # Receivers (Receiver() in the target).
    R_MAIN, R_HELPER, R_DEAD, R_DEAD_PID, R_OTHER, R_NULL, R_RECLAIM, R_ZERO = range(8)

    def head_put(self, who, replace=False, opener=False):
        return self.op(5 if replace else 4, opener, who)

    def head_get(self, who, wait_bits=0, opener=True):
        return self.op(6, opener, who, wait_bits)

    def channel_put(self, key, first=False, opener=True):
        return self.op(7, opener, 0, key + 2, first)

    def channel_get(self, key, who=0):
        return self.op(8, False, who, key + 2)

    def discard(self, who):
        return self.op(9, False, who)

    def elements(self):
        return self.op(10)

    def claim_head(self, who, opener=True):
        return self.op(11, opener, who)

    def open_channel(self, who):
        return self.op(12, False, who)

    def has_record(self, who):
        return self.op(13, False, who)

    def looks(self):
        return self.op(14, True)


def seeds():
    out = {}

    # Both queues used as their parties use them.
    s = Seed()
    s.put(False).put(True).put_first().get().get().get().get()
    s.claim_head(Seed.R_MAIN).head_put(Seed.R_MAIN).head_get(Seed.R_MAIN)
    s.open_channel(Seed.R_HELPER).channel_put(1).channel_put(1, first=True).channel_get(1).channel_get(1)
    s.elements().discard(Seed.R_MAIN).looks()
    out["plain_use"] = s

    # Claims at the reader's position and ahead (a dead thread's, ours, a
    # live helper's), which writers step over and the reader gives up.
    s = Seed()
    s.seq(s_slot(0, SEQ), 0, CLAIMED).claimer(s_slot(0, 0), ID_DEAD_TID)
    s.seq(s_slot(2, SEQ), 2, CLAIMED).claimer(s_slot(2, 0), ID_HELPER)
    s.seq(s_slot(3, SEQ), 3, CLAIMED).claimer(s_slot(3, 0), ID_MAIN, ns=False)
    s.seq(s_first(SEQ), 0, CLAIMED).claimer(s_first(0), ID_DEAD_TID)
    s.put().get().put().get().put_first(True).get()
    for _ in range(8):
        s.put()
    s.get().get().put().get()
    out["forged_claims"] = s

    # Abandoned slots of every kind of claimer, met by writers and by the
    # reader a lap later.
    s = Seed()
    s.seq(s_slot(0, SEQ), 0, ABANDONED).claimer(s_slot(0, 0), ID_HELPER, abandoned_ago=31000)
    s.seq(s_slot(1, SEQ), 1, ABANDONED).claimer(s_slot(1, 0), ID_DEAD_TID, abandoned_ago=10)
    s.seq(s_slot(2, SEQ), 2, ABANDONED).claimer(s_slot(2, 0), ID_HELPER, abandoned_ago=10)
    s.seq(s_slot(3, SEQ), 3, ABANDONED).claimer(s_slot(3, 0), ID_MAIN, ns=False, abandoned_ago=40000)
    s.seq(s_slot(4, SEQ), 4, ABANDONED).claimer(s_slot(4, 0), ID_DEAD_TID, ns=False, abandoned_ago=45000)
    for _ in range(10):
        s.put().get()
    s.put().put().put().put().get().get().get().get()
    out["abandoned_slots"] = s

    # Positions far ahead and near the top of the count in the hints and in
    # the slots.
    s = Seed()
    s.seq_far(S["head"], 0x12345, FREE).seq_far(S["tail"], 0x12345, FREE)
    s.seq_far(s_slot(1, SEQ), 0x777, FREE).seq_top(s_slot(6, SEQ), 1, CLAIMED)
    s.seq_top(S["firstHead"], 0, FREE).seq_top(S["firstTail"], 2, FREE)
    s.put().put_first(True).get().get().put().put().get()
    s.seq_far(K["head"], 0x999, FREE).seq_far(k_slot(0, SEQ), 0x999, READY).seq_top(k_first(SEQ), 0, READY)
    s.open_channel(Seed.R_MAIN).channel_put(0).channel_put(0, first=True).channel_get(0).channel_get(0)
    out["far_positions"] = s

    # Sequence words of other laps: an injected record, a free word of a
    # later lap, an old claim, a tail hint past free slots.
    s = Seed()
    s.seq(s_slot(1, SEQ), 1, READY).seq_lap(s_slot(3, SEQ), 1, FREE).seq_lap(s_slot(4, SEQ), 2, ABANDONED)
    s.seq_lap(s_slot(5, SEQ), 3, READY).seq(s_slot(0, SEQ), 8, CLAIMED).small(S["tail"], 5)
    s.get().put().put().get().get().put().get().get()
    s.open_channel(Seed.R_MAIN).small(K["tail"], 2).channel_put(0).channel_get(0)
    s.seq_lap(k_slot(1, SEQ), 2, READY).seq(k_slot(2, SEQ), 2, CLAIMED).claimer(k_slot(2, 0), ID_DEAD_TID)
    s.channel_put(0).channel_get(0).channel_get(0)
    out["foreign_laps"] = s

    # Head owners of live, dead and reclaiming parties; every head taken,
    # so a new receiver's claim takes one back.
    s = Seed()
    s.ident(k_head(0, OWNER), ID_PID, ID_DEAD_TID).seq(k_head(0, HSEQ), 5, FULL).past_bound(k_head(0, PUT_MS), 100)
    s.ident(k_head(1, OWNER), ID_PID, ID_HELPER)
    s.ident(k_head(2, OWNER), ID_RECLAIM, ID_DEAD_PID).seq(k_head(2, HSEQ), 9, WRITING)
    s.ident(k_head(3, OWNER), ID_DEAD_PID, 0).small(k_head(3, WAITERS), 3)
    s.small(K["headsClaimed"], 200)
    s.claim_head(Seed.R_MAIN).head_put(Seed.R_MAIN).head_get(Seed.R_MAIN, opener=True)
    s.ident(k_head(1, OWNER), ID_PID, ID_HELPER).seq(k_head(1, HSEQ), 3, FULL).past_bound(k_head(1, PUT_MS), 5000)
    s.ident(k_head(2, OWNER), ID_RECLAIM, ID_PID)
    s.claim_head(Seed.R_OTHER).head_put(Seed.R_DEAD).head_get(Seed.R_DEAD).claim_head(Seed.R_RECLAIM)
    s.head_put(Seed.R_NULL).discard(Seed.R_HELPER).elements()
    out["head_owners"] = s

    # Every head owned by a party that lives (an idle one, a waiting one,
    # one the system cannot be asked about, one being taken back): a new
    # receiver takes the idle one.
    s = Seed()
    s.ident(k_head(0, OWNER), ID_PID, ID_HELPER)
    s.ident(k_head(1, OWNER), ID_PID, ID_MAIN).small(k_head(1, WAITERS), 1).small(k_head(1, HSTATE), 1)
    s.ident(k_head(2, OWNER), ID_ONES, ID_DEAD_TID).seq(k_head(2, HSEQ), 1, FULL).ago(k_head(2, PUT_MS), 10)
    s.ident(k_head(3, OWNER), ID_RECLAIM, ID_PID)
    s.claim_head(Seed.R_DEAD).head_put(Seed.R_DEAD).head_get(Seed.R_DEAD, wait_bits=2)
    s.claim_head(Seed.R_OTHER).head_put(Seed.R_OTHER).elements()
    out["live_heads"] = s

    # Reply slots forged WRITING and FULL, a second head of the same
    # receiver that holds its record, a head forged into a channel.
    s = Seed()
    s.ident(k_head(0, OWNER), ID_PID, ID_MAIN).seq(k_head(0, HSEQ), 4, WRITING)
    s.head_put(Seed.R_MAIN).head_get(Seed.R_MAIN)
    s.seq(k_head(0, HSEQ), 6, FULL).head_put(Seed.R_MAIN).head_put(Seed.R_MAIN, replace=True)
    s.has_record(Seed.R_MAIN).discard(Seed.R_MAIN).head_get(Seed.R_MAIN)
    s.ident(k_head(1, OWNER), ID_PID, ID_MAIN).seq(k_head(1, HSEQ), 2, FULL).small(k_head(0, SLEEPERS), 1)
    s.head_get(Seed.R_MAIN, wait_bits=3, opener=False)
    s.small(k_head(2, HSTATE), 2).seq(k_head(2, HSEQ), 1, FULL).channel_put(2).channel_get(2)
    s.raw32(k_head(3, HSTATE), 0xFFFF).seq_top(k_head(3, HSEQ), 0, FULL).claim_head(Seed.R_HELPER)
    s.head_put(Seed.R_HELPER, replace=True).head_get(Seed.R_HELPER).elements()
    out["reply_slots"] = s

    # Header words: a full ring, counts and marks of nobody, a stopping
    # state the writer believes, a foreign version, a recent liveness.
    s = Seed()
    s.small(S["head"], 8).small(S["tail"], 8)
    for i in range(SLOTS):
        s.seq(s_slot(i, SEQ), i, READY)
    s.put_waiting().put().small(S["readerAsleep"], 1).small(S["waitingWriters"], 200).get().put_waiting()
    s.ago(S["aliveMs"], 5).raw32(S["aliveSet"], 7).looks().small(S["readyForIO"], 1).looks()
    s.small(S["state"], 1).put().raw32(S["version"], 1).small(S["state"], 9).put().get()
    s.small(K["state"], 1).claim_head(Seed.R_MAIN).head_put(Seed.R_MAIN).small(K["state"], 0)
    s.small(K["spaceSleepers"], 5).small(K["channelAsleep"], 1).open_channel(Seed.R_MAIN)
    s.channel_put(0).head_get(Seed.R_MAIN).channel_get(0)
    out["header_words"] = s

    # One get kept open: a live helper's and our own claim at the reader's
    # position are given up after the one-second bound.
    s = Seed(slow=True)
    s.seq(s_slot(0, SEQ), 0, CLAIMED).claimer(s_slot(0, 0), ID_HELPER)
    s.seq(s_slot(1, SEQ), 1, CLAIMED).claimer(s_slot(1, 0), ID_MAIN)
    s.put().get().put().get()
    out["slow_live_claim"] = s
    return out


def main():
    target = sys.argv[1] if len(sys.argv) > 1 else "fuzz/corpus/queue_repair"
    os.makedirs(target, exist_ok=True)
    for name, seed in seeds().items():
        with open(os.path.join(target, name), "wb") as f:
            f.write(bytes(seed.b))


if __name__ == "__main__":
    main()
