// The camera data holder, its code tables and the make catalogue.
#include <regex>
#include <set>
#include <stdexcept>

#include <gtest/gtest.h>

#include "AVIExportCamera.h"
#include "CameraCatalogue.h"
#include "CameraTables.h"
#include "HolderFixture.h"
#include "ProxyCamera.h"
#include "VaultorCamera.h"

namespace {

// A make that asks for RTSP over UDP whatever the codec.
class RtspMake : public IAbstractCamera {
public:
    using IAbstractCamera::IAbstractCamera;
    void Configure() override
    {
        if (auto holder = holder_.lock())
            holder->AddCommand("stop", "configured");
    }
    // A delimiter other than the archive's "\r\n\r\n", so the test can see ConfigureCamera copy it
    // to the holder.
    std::string GetHeaderDelimiter() override { return "\n\n"; }
    std::string GetProtocol(const std::string&) override { return "RTSP"; }
    std::string GetTransport(const std::string&) override { return "UDP"; }
};

}  // namespace

// Only JPEG, MJPEG, MPEG4 and H264 get a codec type (1 to 4). Lower-case, empty, audio and unknown
// names all give 0.
TEST(CameraTables, CodecNamesAndTypes)
{
    // The holder takes only the video codecs' names, exactly as written.
    const std::pair<const char*, int> names[] = {{"JPEG", 1}, {"MJPEG", 2}, {"MPEG4", 3}, {"H264", 4}, {"jpeg", 0},
                                                 {"h264", 0}, {"", 0},      {"G711", 0},  {"UNKNOWN", 0}};
    for (const auto& [name, type] : names) {
        HolderSetup shape;
        shape.codec = name;
        EXPECT_EQ(shape.make()->codecType, type) << name;
    }
    EXPECT_STREQ(CameraTables::kProtocolNames[CameraTables::PROTOCOL_RTSP_PUSH], "RTSP_PUSH");
    EXPECT_STREQ(CameraTables::kTransportNames[CameraTables::TRANSPORT_TCPRELAY], "TCPRELAY");
    EXPECT_STREQ(CameraTables::kMethodNames[CameraTables::METHOD_GET], "GET");
}

TEST(CameraCatalogue, WholeIdTable)
{
    // The entire catalogue. The size check at 338 proves that no entry exists beyond these. Four
    // ids share SercommCameraRC8020.
    const std::pair<int, const char*> expected[] = {
        {0, "VaultorCamera"},           {1, "AVIExportCamera"},          {2, "ProxyCamera"},
        {1001, "Axis4Camera"},          {1002, "Axis5Camera"},           {1003, "AxisServer"},
        {2001, "PixordCameraP4000"},    {2002, "PixordCameraP415"},      {2003, "PixordCameraP416"},
        {3001, "ZavioCamera"},          {3002, "ZavioF51XX"},            {4001, "FoscamCamera"},
        {5001, "LinudixCamera"},        {6001, "PanasonicCamera"},       {7001, "SonyCamera"},
        {8001, "SpecoCamera"},          {9001, "SamsungCameraNC102"},    {9002, "SamsungCameraNE100"},
        {10001, "PelcoCamera"},         {20001, "SercommCameraRC8020"},  {20002, "SercommCameraRC8020"},
        {20003, "SercommCameraRC8020"}, {20004, "SercommEncoderNV842"},  {20005, "SercommCameraRC8020"},
        {90001, "SercommNV842PushCamera"}, {90002, "SercommOC810PushCamera"}, {100011, "CamtronCTNV100"},
        {100012, "CamtronCTNV400"},     {100021, "GeoVisionVS04H"},      {101001, "Wowza"},
    };
    EXPECT_EQ(CameraCatalogue::end() - CameraCatalogue::begin(), static_cast<long>(std::size(expected)));
    for (const auto& [id, name] : expected) {
        const CameraCatalogue::Entry* entry = CameraCatalogue::find(id);
        ASSERT_TRUE(entry) << id;
        EXPECT_STREQ(entry->className, name);
        EXPECT_NE(CameraCatalogue::rangeOf(id), CameraCatalogue::RANGE_NONE);
    }
    // These values sit just outside each range. The ranges begin at 1000 for model, 90001 for
    // push, 100001 for encoder and 101001 for stream server. Negative types fall in the archive
    // range.
    for (int boundary : {999, 90000, 100000, 101000})
        EXPECT_EQ(CameraCatalogue::rangeOf(boundary), CameraCatalogue::RANGE_NONE);
    EXPECT_EQ(CameraCatalogue::rangeOf(-5), CameraCatalogue::RANGE_ARCHIVE);
    EXPECT_EQ(CameraCatalogue::rangeOf(1000), CameraCatalogue::RANGE_MODEL);
    EXPECT_EQ(CameraCatalogue::rangeOf(90001), CameraCatalogue::RANGE_PUSH);
    EXPECT_EQ(CameraCatalogue::rangeOf(100001), CameraCatalogue::RANGE_ENCODER);
    EXPECT_EQ(CameraCatalogue::rangeOf(101001), CameraCatalogue::RANGE_STREAM_SERVER);
}

TEST(BaseCameraDataHolder, CreateCameraByType)
{
    // The order matters: the check at 393 treats NOTHING and every outcome after it as leaving no
    // camera.
    enum Outcome { VAULTOR, EXPORT, PROXY, NOTHING, UNKNOWN, UNKNOWN_PUSH };
    // Range-boundary types build nothing and throw nothing. Types inside a range but absent from
    // the catalogue throw, and push types throw with their own message. Types 3, 998 and -1 throw
    // the generic message.
    const std::pair<int, Outcome> cases[] = {
        {0, VAULTOR},       {1, EXPORT},        {2, PROXY},        {999, NOTHING},      {90000, NOTHING},
        {100000, NOTHING},  {101000, NOTHING},  {3, UNKNOWN},      {998, UNKNOWN},      {-1, UNKNOWN},
        {1004, UNKNOWN},    {90003, UNKNOWN_PUSH}, {100013, UNKNOWN}, {101002, UNKNOWN},
    };
    for (const auto& [type, outcome] : cases) {
        HolderSetup shape;
        shape.type = type;
        auto holder = shape.make();
        std::string thrown;
        try {
            holder->CreateCamera();
        } catch (const std::exception& e) {
            thrown = e.what();
        }
        SCOPED_TRACE(type);
        switch (outcome) {
        case VAULTOR:
            EXPECT_TRUE(dynamic_cast<VaultorCamera*>(holder->camera.get()));
            break;
        case EXPORT:
            EXPECT_TRUE(dynamic_cast<AVIExportCamera*>(holder->camera.get()));
            break;
        case PROXY:
            EXPECT_TRUE(dynamic_cast<ProxyCamera*>(holder->camera.get()));
            break;
        case NOTHING:
            EXPECT_EQ(thrown, "");
            break;
        case UNKNOWN:
            EXPECT_EQ(thrown, "Unknown camera: no camera make for type " + std::to_string(type));
            break;
        case UNKNOWN_PUSH:
            EXPECT_EQ(thrown, "Unknown Push Camera: no camera make for type " + std::to_string(type));
            break;
        }
        // When nothing is built, whether by a throw or by a boundary type, the holder keeps no
        // camera, no video filter and no commands.
        if (outcome >= NOTHING) {
            EXPECT_FALSE(holder->camera);
            EXPECT_FALSE(holder->videoFilter);
            EXPECT_TRUE(holder->commands.empty());
        } else {
            EXPECT_EQ(thrown, "");
        }
    }
}

TEST(BaseCameraDataHolder, SessionUuid)
{
    HolderSetup shape;
    auto a = shape.make();
    auto b = shape.make();
    // The UUID must have version-4 form, differ between holders, and change whenever SetIdentity
    // is called.
    const std::regex form("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
    EXPECT_TRUE(std::regex_match(a->uuidText(), form)) << a->uuidText();
    EXPECT_NE(a->uuidText(), b->uuidText());
    std::string before = a->uuidText();
    a->SetIdentity("x", "y", "z");
    EXPECT_NE(a->uuidText(), before) << "every identity draws a new UUID";
}

TEST(BaseCameraDataHolder, CommandsKeepTheirFirstPrefix)
{
    auto holder = HolderSetup().make();
    // A second AddCommand under the same name is ignored. Asking for an unknown name throws
    // std::out_of_range.
    holder->AddCommand("stop", "camera_stop?id=");
    holder->AddCommand("stop", "other_stop?id=");
    EXPECT_EQ(holder->GetCommand("stop"), "camera_stop?id=");
    EXPECT_THROW(holder->GetCommand("seek"), std::out_of_range);
}

TEST(BaseCameraDataHolder, ProtocolAndTransportPrecedence)
{
    auto holder = HolderSetup().make();
    // Without a camera, ConfigureCamera returns -1 and leaves the protocol empty and the transport
    // at UDP.
    EXPECT_EQ(holder->ConfigureCamera(), -1) << "no make";
    EXPECT_EQ(holder->protocol, "");
    EXPECT_EQ(holder->transport, "UDP");

    // A protocol already present is kept together with its transport.
    holder->SetProtocolTransport("HTTP", "TCP");
    // RtspMake offers RTSP over UDP, but the HTTP and TCP set beforehand are kept, while the
    // delimiter and commands still come from the make.
    holder->camera.reset(new RtspMake(holder));
    EXPECT_EQ(holder->ConfigureCamera(), 0);
    EXPECT_EQ(holder->protocol, "HTTP");
    EXPECT_EQ(holder->transport, "TCP");
    EXPECT_EQ(holder->headerDelimiter, "\n\n");
    EXPECT_EQ(holder->GetCommand("stop"), "configured");

    // An empty protocol takes both values from the make.
    auto fresh = HolderSetup().make();
    fresh->camera.reset(new RtspMake(fresh));
    fresh->ConfigureCamera();
    EXPECT_EQ(fresh->protocol, "RTSP");
    EXPECT_EQ(fresh->transport, "UDP");

    // The archive factory stores HTTP and TCP whatever the holder held.
    for (int type : {0, 1, 2}) {
        HolderSetup shape;
        shape.type = type;
        auto archive = shape.make();
        archive->SetProtocolTransport("RTSP", "UDP");
        archive->CreateCamera();
        EXPECT_EQ(archive->protocol, "HTTP");
        EXPECT_EQ(archive->transport, "TCP");
        EXPECT_EQ(archive->headerDelimiter, "\r\n\r\n");
    }
}

TEST(IAbstractCamera, ProtocolByCodecAndDefaults)
{
    // Only MPEG4 and H264 map to RTSP, matched case-sensitively. Every other name, including
    // "h264" and the empty name, falls back to HTTP, and the push variants follow the same split.
    const char* rows[][3] = {{"JPEG", "HTTP", "HTTP_PUSH"}, {"MJPEG", "HTTP", "HTTP_PUSH"},
                             {"MPEG4", "RTSP", "RTSP_PUSH"}, {"H264", "RTSP", "RTSP_PUSH"},
                             {"h264", "HTTP", "HTTP_PUSH"},  {"", "HTTP", "HTTP_PUSH"},
                             {"G726", "HTTP", "HTTP_PUSH"}};
    for (const auto& row : rows) {
        EXPECT_EQ(IAbstractCamera::protocolByCodec(row[0]), row[1]);
        EXPECT_EQ(IAbstractCamera::pushByCodec(row[0]), row[2]);
    }
    auto holder = HolderSetup().make();
    RtspMake make(holder);
    // The inherited Command returns false when given null and empty arguments.
    EXPECT_FALSE(make.Command(nullptr, {}, {}, {}));
    // The make refers to its holder weakly: a holder gone leaves Configure idle.
    holder.reset();
    make.Configure();
}

TEST(BaseCameraDataHolder, RefusesAddressesThatAreNotHostAndPort)
{
    struct Case {
        std::string url;
        int admin;
        int video;
    } bad[] = {{"cam.example.com/x?y", 80, 81}, {"user@cam", 80, 81}, {"", 80, 81}, {"a b", 80, 81},
               {"cam", 0, 81},                  {"cam", 80, 70000},   {"cam", -1, 81}};
    for (const Case& c : bad) {
        HolderSetup shape;
        shape.url = c.url;
        shape.adminPort = c.admin;
        shape.videoPort = c.video;
        EXPECT_THROW(shape.make(), std::invalid_argument) << c.url << " " << c.admin << " " << c.video;
    }
    HolderSetup ok;
    ok.url = "10.0.0.5";
    // 65535 is accepted as the highest admin port, and the host is stored unchanged.
    ok.adminPort = 65535;
    EXPECT_EQ(ok.make()->url, "10.0.0.5");
}
