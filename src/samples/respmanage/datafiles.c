#include "samples/respmanage/datafiles.h"

enum { kVersion = 3 };

/* FNV-1a over the bytes read while it is set. */
static uint64_t* hashing;

static void hash(const unsigned char* b, size_t n)
{
    size_t i;
    if (hashing == NULL) return;
    for (i = 0; i < n; ++i) *hashing = (*hashing ^ b[i]) * 1099511628211u;
}

static int read_bytes(FILE* in, size_t n)
{
    unsigned char skip[256];
    while (n > 0) {
        const size_t part = n < sizeof skip ? n : sizeof skip;
        if (fread(skip, 1, part, in) != part) return 0;
        hash(skip, part);
        n -= part;
    }
    return 1;
}

static int read_uint(FILE* in, int bytes, uint64_t* value)
{
    unsigned char b[8];
    int i;
    if (fread(b, 1, (size_t)bytes, in) != (size_t)bytes) return 0;
    hash(b, (size_t)bytes);
    *value = 0;
    for (i = 0; i < bytes; ++i) *value = (*value << 8) | b[i];
    return 1;
}

static int skip_text(FILE* in)
{
    uint64_t length;
    return read_uint(in, 2, &length) && read_bytes(in, (size_t)length);
}

/* A transaction UUID: a length byte, 24 or 0, and as many bytes. */
static int skip_uuid(FILE* in)
{
    uint64_t length;
    return read_uint(in, 1, &length) && (length == 0 || length == 24) && read_bytes(in, (size_t)length);
}

static int read_aggregate_fields(FILE* in, uint32_t* transactions, uint64_t* identity)
{
    uint64_t version, value, ignored;
    int i;
    if (!read_uint(in, 2, &version) || version != kVersion) return -1;
    hashing = identity;
    for (i = 0; i < 3; ++i)
        if (!skip_uuid(in)) return -1;
    if (!read_bytes(in, 4)) return -1; /* policy id */
    for (i = 0; i < 4; ++i)            /* application, transaction, detail, user */
        if (!skip_text(in)) return -1;
    if (!read_bytes(in, 4)) return -1; /* pattern id */
    hashing = NULL;
    /* minimum, maximum and average response time, then the total */
    if (!read_bytes(in, 12) || !read_uint(in, 4, &value)) return -1;
    *transactions = (uint32_t)value;
    /* failed, aborted and violations, then the hour */
    if (!read_bytes(in, 12)) return -1;
    hashing = identity;
    if (!read_uint(in, 4, &ignored)) return -1;
    return 0;
}

int read_aggregate(FILE* in, uint32_t* transactions, uint64_t* identity)
{
    int rc;
    *identity = 14695981039346656037u;
    rc = read_aggregate_fields(in, transactions, identity);
    hashing = NULL;
    return rc;
}

static int skip_instance_header(FILE* in)
{
    uint64_t version, mask, type;
    int i;
    if (!read_uint(in, 2, &version) || version != kVersion || !read_bytes(in, 4)) return 0;
    for (i = 0; i < 4; ++i)
        if (!skip_text(in)) return 0;
    for (i = 0; i < 3; ++i)
        if (!skip_uuid(in)) return 0;
    if (!read_uint(in, 1, &mask)) return 0;
    /* A definition, type and name, for each slot the mask holds: 0x80 for
     * slot 0 down to 0x02 for slot 6. */
    for (i = 0; i < 7; ++i)
        if ((mask & (0x80u >> i)) && (!read_uint(in, 4, &type) || !skip_text(in))) return 0;
    return 1;
}

int count_instance_records(FILE* in, unsigned long* records)
{
    *records = 0;
    if (!skip_instance_header(in)) return -1;
    for (;;) {
        uint64_t length, mask;
        int slot;
        int c = fgetc(in);
        if (c == EOF) return 0;
        /* sequences, thread ids, pattern id, start, status, response time: 42 more bytes */
        if (!read_bytes(in, 42) || !read_uint(in, 2, &length) || !read_bytes(in, (size_t)length) ||
            !read_uint(in, 1, &mask))
            return -1;
        for (slot = 0; slot < 6; ++slot)
            if ((mask & (0x80u >> slot)) && !read_bytes(in, 8)) return -1;
        if ((mask & 0x02u) && !read_bytes(in, 32)) return -1;
        ++*records;
    }
}
