#include "CraftedH264.h"

namespace {

// Writes the bits of a raw byte sequence payload, most significant first.
class BitWriter {
public:
    void bit(unsigned b)
    {
        current_ = static_cast<std::uint8_t>((current_ << 1) | (b & 1));
        if (++used_ == 8) {
            bytes_.push_back(current_);
            used_ = 0;
            current_ = 0;
        }
    }
    void bits(int count, unsigned value)
    {
        for (int i = count - 1; i >= 0; --i)
            bit((value >> i) & 1);
    }
    // Exp-Golomb codes ue(v) and se(v).
    void ue(unsigned value)
    {
        const unsigned coded = value + 1;
        int length = 0;
        while ((coded >> length) > 1)
            ++length;
        bits(length, 0);
        bits(length + 1, coded);
    }
    void se(int value) { ue(value <= 0 ? static_cast<unsigned>(-2 * value) : static_cast<unsigned>(2 * value - 1)); }
    // rbsp_trailing_bits.
    std::vector<std::uint8_t> finish()
    {
        bit(1);
        while (used_ != 0)
            bit(0);
        return bytes_;
    }

private:
    std::vector<std::uint8_t> bytes_;
    std::uint8_t current_ = 0;
    int used_ = 0;
};

// A NAL unit of nal_ref_idc 3 with its start code, emulation prevented.
void appendUnit(std::vector<std::uint8_t>& out, unsigned type, const std::vector<std::uint8_t>& payload)
{
    out.insert(out.end(), {0, 0, 0, 1, static_cast<std::uint8_t>(0x60 | type)});
    int zeros = 0;
    for (std::uint8_t b : payload) {
        if (zeros >= 2 && b <= 3) {
            out.push_back(3);
            zeros = 0;
        }
        out.push_back(b);
        zeros = b == 0 ? zeros + 1 : 0;
    }
}

constexpr unsigned kSliceIdr = 5, kSequenceParameters = 7, kPictureParameters = 8;
constexpr unsigned kBaselineProfile = 66, kLevel51 = 51;
constexpr unsigned kSliceTypeI = 7;
// mb_type 3 in an I slice: 16x16 prediction, DC mode, no coded block pattern.
constexpr unsigned kIntra16x16DcNoResidual = 3;

}  // namespace

std::vector<std::uint8_t> CraftedH264::Picture(int width, int height)
{
    const unsigned columns = static_cast<unsigned>(width / 16);
    const unsigned rows = static_cast<unsigned>(height / 16);
    std::vector<std::uint8_t> out;

    BitWriter sps;
    sps.bits(8, kBaselineProfile);
    sps.bits(8, 0);  // constraint flags
    sps.bits(8, kLevel51);
    sps.ue(0);  // seq_parameter_set_id
    sps.ue(0);  // log2_max_frame_num_minus4
    sps.ue(2);  // pic_order_cnt_type: output order is decoding order
    sps.ue(1);  // max_num_ref_frames
    sps.bit(0);  // gaps_in_frame_num_value_allowed_flag
    sps.ue(columns - 1);
    sps.ue(rows - 1);
    sps.bit(1);  // frame_mbs_only_flag
    sps.bit(1);  // direct_8x8_inference_flag
    sps.bit(0);  // frame_cropping_flag
    sps.bit(0);  // vui_parameters_present_flag
    appendUnit(out, kSequenceParameters, sps.finish());

    BitWriter pps;
    pps.ue(0);  // pic_parameter_set_id
    pps.ue(0);  // seq_parameter_set_id
    pps.bit(0);  // CAVLC
    pps.bit(0);  // bottom_field_pic_order_in_frame_present_flag
    pps.ue(0);  // num_slice_groups_minus1
    pps.ue(0);  // num_ref_idx_l0_default_active_minus1
    pps.ue(0);  // num_ref_idx_l1_default_active_minus1
    pps.bit(0);  // weighted_pred_flag
    pps.bits(2, 0);  // weighted_bipred_idc
    pps.se(0);  // pic_init_qp_minus26
    pps.se(0);  // pic_init_qs_minus26
    pps.se(0);  // chroma_qp_index_offset
    pps.bit(1);  // deblocking_filter_control_present_flag
    pps.bit(0);  // constrained_intra_pred_flag
    pps.bit(0);  // redundant_pic_cnt_present_flag
    appendUnit(out, kPictureParameters, pps.finish());

    BitWriter slice;
    slice.ue(0);  // first_mb_in_slice
    slice.ue(kSliceTypeI);
    slice.ue(0);  // pic_parameter_set_id
    slice.bits(4, 0);  // frame_num
    slice.ue(0);  // idr_pic_id
    slice.bit(0);  // no_output_of_prior_pics_flag
    slice.bit(0);  // long_term_reference_flag
    slice.se(0);  // slice_qp_delta
    slice.ue(1);  // disable_deblocking_filter_idc
    for (unsigned i = 0; i < columns * rows; ++i) {
        slice.ue(kIntra16x16DcNoResidual);
        slice.ue(0);  // intra_chroma_pred_mode: DC
        slice.se(0);  // mb_qp_delta
        slice.bit(1);  // coeff_token of the luma DC block: no coefficients
    }
    appendUnit(out, kSliceIdr, slice.finish());
    return out;
}
