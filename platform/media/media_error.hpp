// The error of the media layer: an image file that cannot be read as a
// diskette, or a diskette that an image format cannot hold. The message
// says what is wrong, for the user.
#pragma once
#include <stdexcept>

namespace pc::media {

class MediaError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

}  // namespace pc::media
