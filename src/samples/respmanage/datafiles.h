/* The engine's data files as a management program reads them after an
 * upload: big-endian integers, texts as a 16-bit length and their bytes. */
#ifndef RESPMANAGE_DATAFILES_H
#define RESPMANAGE_DATAFILES_H

#include <stdint.h>
#include <stdio.h>

/* The transaction count of the one aggregate record of an "Aggregate.agg"
 * file, and the record's identity: a hash of what names the aggregate (its
 * transaction, policy, pattern and hour), the same for every forced write
 * of that hour's aggregate. 0, or -1 for a file that is not such a record. */
int read_aggregate(FILE* in, uint32_t* transactions, uint64_t* identity);

/* The instance records after the header of an "Instance.raw" file, counted
 * into records; 0 when the file ends after a whole record, -1 otherwise. */
int count_instance_records(FILE* in, unsigned long* records);

#endif
