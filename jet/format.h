// Everything that differs between the two on-disk versions the engine reads: page size, the
// offsets inside each page type and the sizes of the records in a table definition.
//
// All of it is one table (kFormats), one column per version, so a reader or writer never
// branches on the version for an offset: it asks FormatFor(version). Offsets are in bytes from
// the start of the page (or of the record, where the name says so); integers are little endian.
#pragma once

#include <cstdint>

namespace jet {

enum class JetVersion : uint8_t {
  kJet3,  // Access 97: 2 KB pages, 8-bit text in the database's code page
  kJet4,  // Access 2000-2003: 4 KB pages, UCS-2 text
};

// Page types: the first byte of every page.
enum class PageType : uint8_t {
  kDatabase = 0x00,      // page 0, the header
  kData = 0x01,          // rows and long values
  kTableDef = 0x02,      // a table definition (and its continuation pages)
  kIndexNode = 0x03,     // an intermediate index page
  kIndexLeaf = 0x04,     // an index leaf page
  kUsageMap = 0x05,      // a page of an indirect usage map
};

struct Format {
  JetVersion version;
  uint32_t page_size;

  // Header (page 0). The region from header_mask_offset for header_mask_length bytes is
  // stored XOR-ed with a fixed key stream.
  uint32_t header_version_offset;
  uint32_t header_mask_offset;
  uint32_t header_mask_length;
  uint32_t header_code_page_offset;   // 16-bit Windows code page of 8-bit text
  uint32_t header_sort_order_offset;  // 16-bit locale id of the default sort order
  uint32_t header_sort_version_offset;  // 0 when the version keeps no sort-order version

  // Data pages (rows, long values).
  uint32_t data_free_space_offset;
  uint32_t data_owner_offset;      // table definition page, or the "LVAL" tag
  uint32_t data_row_count_offset;
  uint32_t data_row_table_offset;  // 16-bit row offsets follow, one a row

  // Rows.
  uint32_t row_column_count_size;  // the leading column count, and the variable-column count
  uint32_t row_var_offset_size;    // one entry of the variable-column offset table
  bool row_has_jump_table;         // 8-bit offsets need a table of 256-byte jumps

  // Table definition page.
  uint32_t tdef_next_page_offset;  // next page of a definition that spans pages
  uint32_t tdef_continuation_header;  // bytes of header on a continuation page
  uint32_t tdef_length_offset;
  uint32_t tdef_row_count_offset;
  uint32_t tdef_autonumber_offset;
  uint32_t tdef_table_type_offset;
  uint32_t tdef_max_columns_offset;
  uint32_t tdef_var_columns_offset;
  uint32_t tdef_columns_offset;
  uint32_t tdef_logical_indexes_offset;
  uint32_t tdef_real_indexes_offset;
  uint32_t tdef_usage_map_offset;  // row pointer to the map of the table's pages
  uint32_t tdef_free_map_offset;   // row pointer to the map of its pages with free space
  uint32_t tdef_header_end;        // first byte after the fixed header

  uint32_t tdef_real_index_count_size;  // per real index, before the columns (row counts)

  // One column record and the fields inside it (offsets from the record's start).
  uint32_t column_record_size;
  uint32_t column_type;
  uint32_t column_number;       // position in the null mask (deleted columns counted)
  uint32_t column_var_index;    // entry in the variable-column offset table
  uint32_t column_index;        // position among the table's columns
  uint32_t column_sort_order;   // text: 16-bit locale id of the column's sort order
  uint32_t column_code_page;    // text: 16-bit code page (0 when the version keeps none)
  uint32_t column_precision;    // numeric: precision and scale, one byte each
  uint32_t column_scale;
  uint32_t column_flags;
  uint32_t column_misc_flags;   // 0 when the version keeps none
  uint32_t column_fixed_offset;
  uint32_t column_length;
  bool has_column_code_page;
  bool has_column_misc_flags;

  // Names after the column records: a length then the characters.
  uint32_t name_length_size;  // 1 byte (code page text) or 2 bytes (UCS-2 bytes)

  // One real (physical) index record.
  uint32_t real_index_record_size;
  uint32_t real_index_columns;     // ten (column number 16-bit, order 8-bit) slots
  uint32_t real_index_usage_map;
  uint32_t real_index_first_page;
  uint32_t real_index_flags;

  // One logical index record.
  uint32_t logical_index_record_size;
  uint32_t logical_index_number;
  uint32_t logical_index_real_index;
  uint32_t logical_index_rel_table_type;
  uint32_t logical_index_rel_index;
  uint32_t logical_index_rel_table_page;
  uint32_t logical_index_cascade_updates;
  uint32_t logical_index_cascade_deletes;
  uint32_t logical_index_type;

  // Index pages (for index maintenance).
  uint32_t index_prev_page_offset;
  uint32_t index_next_page_offset;
  uint32_t index_tail_page_offset;
  uint32_t index_prefix_length_offset;
  uint32_t index_bitmap_offset;   // bitmap marking where each entry starts
  uint32_t index_entries_offset;  // the first entry

  // Usage map pages (type kUsageMap): bitmap after this many header bytes.
  uint32_t usage_map_page_header;
  // An inline usage map record: type byte, 32-bit first page, bitmap.
  uint32_t usage_map_inline_header;
};

inline constexpr uint32_t kMaxIndexColumns = 10;

// The one table, one column per version.
inline constexpr Format kFormats[] = {
    {
        .version = JetVersion::kJet3,
        .page_size = 2048,
        .header_version_offset = 0x14,
        .header_mask_offset = 0x18,
        .header_mask_length = 126,
        .header_code_page_offset = 0x3C,
        .header_sort_order_offset = 0x3A,
        .header_sort_version_offset = 0,
        .data_free_space_offset = 2,
        .data_owner_offset = 4,
        .data_row_count_offset = 8,
        .data_row_table_offset = 10,
        .row_column_count_size = 1,
        .row_var_offset_size = 1,
        .row_has_jump_table = true,
        .tdef_next_page_offset = 4,
        .tdef_continuation_header = 8,
        .tdef_length_offset = 8,
        .tdef_row_count_offset = 12,
        .tdef_autonumber_offset = 16,
        .tdef_table_type_offset = 20,
        .tdef_max_columns_offset = 21,
        .tdef_var_columns_offset = 23,
        .tdef_columns_offset = 25,
        .tdef_logical_indexes_offset = 27,
        .tdef_real_indexes_offset = 31,
        .tdef_usage_map_offset = 35,
        .tdef_free_map_offset = 39,
        .tdef_header_end = 43,
        .tdef_real_index_count_size = 8,
        .column_record_size = 18,
        .column_type = 0,
        .column_number = 1,
        .column_var_index = 3,
        .column_index = 5,
        .column_sort_order = 7,
        .column_code_page = 9,
        .column_precision = 9,
        .column_scale = 10,
        .column_flags = 13,
        .column_misc_flags = 0,
        .column_fixed_offset = 14,
        .column_length = 16,
        .has_column_code_page = true,
        .has_column_misc_flags = false,
        .name_length_size = 1,
        .real_index_record_size = 39,
        .real_index_columns = 0,
        .real_index_usage_map = 30,
        .real_index_first_page = 34,
        .real_index_flags = 38,
        .logical_index_record_size = 20,
        .logical_index_number = 0,
        .logical_index_real_index = 4,
        .logical_index_rel_table_type = 8,
        .logical_index_rel_index = 9,
        .logical_index_rel_table_page = 13,
        .logical_index_cascade_updates = 17,
        .logical_index_cascade_deletes = 18,
        .logical_index_type = 19,
        .index_prev_page_offset = 8,
        .index_next_page_offset = 12,
        .index_tail_page_offset = 16,
        .index_prefix_length_offset = 20,
        .index_bitmap_offset = 0x16,
        .index_entries_offset = 0xF8,
        .usage_map_page_header = 4,
        .usage_map_inline_header = 5,
    },
    {
        .version = JetVersion::kJet4,
        .page_size = 4096,
        .header_version_offset = 0x14,
        .header_mask_offset = 0x18,
        .header_mask_length = 128,
        .header_code_page_offset = 0x3C,
        .header_sort_order_offset = 0x6E,
        .header_sort_version_offset = 0x70,
        .data_free_space_offset = 2,
        .data_owner_offset = 4,
        .data_row_count_offset = 12,
        .data_row_table_offset = 14,
        .row_column_count_size = 2,
        .row_var_offset_size = 2,
        .row_has_jump_table = false,
        .tdef_next_page_offset = 4,
        .tdef_continuation_header = 8,
        .tdef_length_offset = 8,
        .tdef_row_count_offset = 16,
        .tdef_autonumber_offset = 20,
        .tdef_table_type_offset = 40,
        .tdef_max_columns_offset = 41,
        .tdef_var_columns_offset = 43,
        .tdef_columns_offset = 45,
        .tdef_logical_indexes_offset = 47,
        .tdef_real_indexes_offset = 51,
        .tdef_usage_map_offset = 55,
        .tdef_free_map_offset = 59,
        .tdef_header_end = 63,
        .tdef_real_index_count_size = 12,
        .column_record_size = 25,
        .column_type = 0,
        .column_number = 5,
        .column_var_index = 7,
        .column_index = 9,
        .column_sort_order = 11,
        .column_code_page = 0,
        .column_precision = 11,
        .column_scale = 12,
        .column_flags = 15,
        .column_misc_flags = 16,
        .column_fixed_offset = 21,
        .column_length = 23,
        .has_column_code_page = false,
        .has_column_misc_flags = true,
        .name_length_size = 2,
        .real_index_record_size = 52,
        .real_index_columns = 4,
        .real_index_usage_map = 34,
        .real_index_first_page = 38,
        .real_index_flags = 46,
        .logical_index_record_size = 28,
        .logical_index_number = 4,
        .logical_index_real_index = 8,
        .logical_index_rel_table_type = 12,
        .logical_index_rel_index = 13,
        .logical_index_rel_table_page = 17,
        .logical_index_cascade_updates = 21,
        .logical_index_cascade_deletes = 22,
        .logical_index_type = 23,
        // Jet 4 index pages keep a 32-bit stamp at 8, so the links follow at 0x0C.
        .index_prev_page_offset = 0x0C,
        .index_next_page_offset = 0x10,
        .index_tail_page_offset = 0x14,
        .index_prefix_length_offset = 0x18,
        .index_bitmap_offset = 0x1B,
        .index_entries_offset = 0x1E0,
        .usage_map_page_header = 4,
        .usage_map_inline_header = 5,
    },
};

constexpr const Format& FormatFor(JetVersion v) { return kFormats[static_cast<int>(v)]; }

// Row offsets on data pages carry two flags in their top bits.
inline constexpr uint16_t kRowDeleted = 0x8000;
inline constexpr uint16_t kRowLookup = 0x4000;  // the row holds a pointer to where it moved
inline constexpr uint16_t kRowOffsetMask = 0x1FFF;

// The system catalogue's table definition always sits on this page.
inline constexpr uint32_t kCatalogueTableDefPage = 2;

}  // namespace jet
