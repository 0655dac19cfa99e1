/*
 * Behaviour shared by every make. The holder is kept only as a weak reference, commands are
 * refused, and the protocol name is chosen from the codec's CodecTable row.
 */
#include "IAbstractCamera.h"

#include "BaseCameraDataHolder.h"
#include "CameraTables.h"
#include "CodecTable.h"

// Held as a weak_ptr, so a make never keeps its holder alive; methods must lock it first.
IAbstractCamera::IAbstractCamera(boost::shared_ptr<BaseCameraDataHolder> holder) : holder_(holder) {}

IAbstractCamera::~IAbstractCamera() = default;

bool IAbstractCamera::Command(char*, boost::shared_ptr<IAbstractBuffer>, boost::shared_ptr<ZOR::StopSignal>,
                              boost::shared_ptr<ZOR::IClient>)
{
    return false;
}

namespace {

bool streamsOverRtsp(const std::string& codecName)
{
    // A name CodecTable does not know gives a null row and therefore false, which selects the HTTP
    // variants.
    const CodecTable::Row* row = CodecTable::findName(codecName);
    return row && (row->type == CODEC_MPEG4 || row->type == CODEC_H264);
}

}  // namespace

std::string IAbstractCamera::protocolByCodec(const std::string& codecName)
{
    // The boolean picks an index into kProtocolNames. For example, a name whose row has type
    // CODEC_H264 selects PROTOCOL_RTSP and returns "RTSP".
    return CameraTables::kProtocolNames[streamsOverRtsp(codecName) ? CameraTables::PROTOCOL_RTSP
                                                                   : CameraTables::PROTOCOL_HTTP];
}

std::string IAbstractCamera::pushByCodec(const std::string& codecName)
{
    return CameraTables::kProtocolNames[streamsOverRtsp(codecName) ? CameraTables::PROTOCOL_RTSP_PUSH
                                                                   : CameraTables::PROTOCOL_HTTP_PUSH];
}
