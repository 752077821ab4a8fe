/*
 * Holds the column list that tests can put into the SQL text they expect.
 */
#pragma once

// The pins columns as every statement that reads whole pins prints them.

#include <string>

namespace tuvel_library::testing {

// The 27 columns stand in a fixed order, each with its table name and in backquotes; a comparison
// of whole statements depends on every character, spaces included.
inline const std::string kPinColumns =
    "`pins`.`id`, `pins`.`remote_id`, `pins`.`remote_board_id`, `pins`.`board_id`, "
    "`pins`.`media_type`, `pins`.`link`, `pins`.`raw_text`, `pins`.`tags`, `pins`.`created_at`, "
    "`pins`.`updated_at`, `pins`.`is_private`, `pins`.`is_local`, `pins`.`status`, "
    "`pins`.`file_location`, `pins`.`file_url`, `pins`.`file_name`, `pins`.`file_length`, "
    "`pins`.`file_farm`, `pins`.`file_bucket`, `pins`.`file_key`, `pins`.`img_type`, "
    "`pins`.`img_width`, `pins`.`img_height`, `pins`.`img_frames`, `pins`.`img_theme`, "
    "`pins`.`img_palette`, `pins`.`img_hash`";

}  // namespace tuvel_library::testing
