#pragma once
#include <boost/shared_ptr.hpp>

class BaseCameraDataHolder;
class IAbstractCamera;

// The CameraType table: which make class serves each id, and the id ranges the
// holder's factory dispatches on. An entry without a builder names a make this
// build does not have yet; its id fails like an unknown one.
class CameraCatalogue {
public:
    typedef boost::shared_ptr<IAbstractCamera> (*Builder)(const boost::shared_ptr<BaseCameraDataHolder>& holder);

    enum Range { RANGE_NONE, RANGE_ARCHIVE, RANGE_MODEL, RANGE_PUSH, RANGE_ENCODER, RANGE_STREAM_SERVER };
    // The ids between the ranges, which belong to none.
    static constexpr int kAfterArchive = 999;
    static constexpr int kAfterModels = 90000;
    static constexpr int kAfterPush = 100000;
    static constexpr int kAfterEncoders = 101000;

    struct Entry {
        int id;
        const char* className;
        Builder build;
    };

    // Below 999 archive, 999 to 90000 exclusive camera models, then push
    // cameras, encoders above 100000 and stream servers above 101000; the four
    // boundary ids belong to no range.
    static Range rangeOf(int id);
    // The entry of an id, or null when the table does not list it.
    static const Entry* find(int id);
    static const Entry* begin();
    static const Entry* end();
};
