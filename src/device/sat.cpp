/*
 * Packs one AtaTaskFile into an ATA PASS-THROUGH command block, in either the 12-byte or the
 * 16-byte form. Each builder first clears the whole block, so any byte it never sets, CONTROL
 * included, stays 0.
 */
#include "device/sat.h"

#include <cstring>

void build_ata_block12(const AtaTaskFile& tf, unsigned char* cdb) {
    std::memset(cdb, 0, 12);
    cdb[0] = kSatPassThrough12;
    // Bit 0 is reserved in the 12-byte form: no EXTEND here.
    cdb[1] = static_cast<unsigned char>((tf.protocol & 0x0F) << 1);
    cdb[2] = tf.flags;
    cdb[3] = tf.features;
    cdb[4] = tf.count;
    cdb[5] = tf.lba_low;
    cdb[6] = tf.lba_mid;
    cdb[7] = tf.lba_high;
    cdb[8] = tf.device;
    cdb[9] = tf.command;
}

void build_ata_block16(const AtaTaskFile& tf, unsigned char* cdb) {
    std::memset(cdb, 0, 16);
    cdb[0] = kSatPassThrough16;
    // PROTOCOL fills bits 4..1: PIO data-in (4) gives 0x08, or 0x09 with extend set.
    cdb[1] = static_cast<unsigned char>((tf.protocol & 0x0F) << 1 | (tf.extend ? kSatExtend : 0));
    cdb[2] = tf.flags;
    // From here on, each register's upper half comes just before its lower half.
    cdb[3] = tf.features_ext;
    cdb[4] = tf.features;
    cdb[5] = tf.count_ext;
    cdb[6] = tf.count;
    cdb[7] = tf.lba_low_ext;
    cdb[8] = tf.lba_low;
    cdb[9] = tf.lba_mid_ext;
    cdb[10] = tf.lba_mid;
    cdb[11] = tf.lba_high_ext;
    cdb[12] = tf.lba_high;
    cdb[13] = tf.device;
    cdb[14] = tf.command;
}
