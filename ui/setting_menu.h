// The channel settings menu: a frame over the preview in which the operator
// edits, channel by channel, the quality, codec, RTMP, HTTP and UDP/RTP
// outputs with their audio delays, the output frame-rate family (behind the
// PIN), the logo position and the erasure rectangle, and, for all channels
// together, the encode mode. It edits a working copy of all eight channel
// records and writes nothing before Save; Cancel drops the edits. Its look
// (sections, titles, labels, switch pictures, places) comes from the
// application style through the widgets' identifiers.
//
//   setting_menu.cpp         construction, showing, the working copy and the switches
//   setting_menu_output.cpp  the encode-mode list and the output frame-rate choice
//   setting_menu_save.cpp    Save and Cancel
#pragma once

#include "foundation/values.h"
#include "ui/setting_validation.h"

#include <QComboBox>
#include <QFrame>
#include <QLineEdit>
#include <QPushButton>
#include <QVector>

class CListDelegate;
class CPasswordDialog;
class QListWidget;
class QValidator;

class CSettingMenu : public QFrame
{
    Q_OBJECT

public:
    explicit CSettingMenu(QWidget *pParent);
    ~CSettingMenu() override;

    // Loads the working copy from the channel store, sets the encode-mode
    // list (bH265: a channel with an output on uses H.265), shows channel
    // nCurIndex (0..7) and the menu.
    void ShowMenu(int nCurIndex, bool bH265);

    // The PIN frame while it is open, else null.
    CPasswordDialog *GetPasswordDialog() const { return m_pPasswordDialog; }

signals:
    // Save or Cancel is done: the window hides the menu.
    void HideMenu(int nCurSetIndex);

public slots:
    void ResponseChannelIndexChanged(int ChannelIndex);
    void ResponseCodecChanged(int nIndex);
    void ResponseRtmpButtonClick1();
    void ResponseHTTPButtonClick();
    void ResponseUpdOrRtpButtonClick();
    void ResponseAddLogoButtonClick();
    void ResponseErasureAreaButtonClick();
    void ResponseOutput50_60ButtonClick();
    void ResponseOutput25_30ButtonClick();
    void ResponsePasswordMenuClose(bool bSave);
    void ResponseSwitchCBRWithVBRButtonClick(int nCurIndex);
    void ClickSaveButton();
    void ClickCancelButton();

private:
    // ---- Construction (setting_menu.cpp)
    void InitValidators();
    void InitEncoderGroup();
    void InitRtmpGroup();
    void InitHttpGroup();
    void InitUdpGroup();
    void InitOutputChoices();
    void InitLogoGroup();
    void InitErasureGroup();
    void InitSaveCancel();
    void InitEncodeMode();
    void InitLineEdit(QLineEdit *pLineEdit, int nStyleId, const QValidator *pValidator);
    void InitSwitch(QPushButton *pButton, int nStyleId);

    // ---- Working copy and fields (setting_menu.cpp)
    void LoadWorkingCopy();
    void ResetShow();
    void UpdateCurSettingInfo();
    void SetRtmpState1(bool bState);
    void SetHTTPState(bool bState);
    void SetUdpState(bool bState);
    void SetAddLogoState(bool bState);
    void SetErasureAreaState(bool bState);
    // Whether the shown channel's working-copy record has an output on
    // other than pbExcept (none excepted when null).
    bool HasOtherOutputOn(bool tagChannelSettingInfo::*pbExcept) const;

    // ---- Encode mode and output frame rate (setting_menu_output.cpp)
    void SetVideoFormatCheckButton();
    void UpdateCBRIBR(bool bEncode);
    void SwitchCBRIBR(bool bH265);
    // The list with or without "StatMUX", then nMode (2 becomes 1 without it).
    void SetEncodeModeList(bool bH265, int nMode);
    void RequestOutputFormat(OUTPUT_VIDEO_FORMAT eFormat);

    // ---- Save (setting_menu_save.cpp)
    bool IsInvalidSetting();
    bool IsValidErasureArea();
    // Writes the channel records; false (after saying so) when nothing could be written.
    bool SaveChannelRecords(bool *pbCodecChanged);
    // Stores a changed encode mode and regenerates the encoder parameter
    // file when the mode or a codec changed (for the mode the global file
    // holds, so that the files agree also when the mode could not be
    // stored); false (after saying so) when the mode was not stored.
    bool SaveEncodeMode(bool bCodecChanged);
    QVector<CHANNEL_PICTURE_LIMITS> PictureLimits() const;
    void ShowMessage(const QString &strMessage);

    // ---- Members
    QComboBox m_ChannelComboBox;
    QListWidget *m_pChannelListView;
    CListDelegate *m_pChannelDelegate;
    QComboBox m_QualityComboBox;
    QListWidget *m_pQualityListView;
    CListDelegate *m_pQualityDelegate;
    QComboBox m_CodecComboBox;
    QListWidget *m_pCodecListView;
    CListDelegate *m_pCodecDelegate;
    QPushButton m_RtmpEnableButton1;
    QLineEdit m_RtmpUrlLineEdit1;
    QLineEdit m_RtmpAudioDelay1;
    QPushButton m_HTTPEnableButton;
    QLineEdit m_HTTPIPLineEdit;
    QLineEdit m_HTTPNameLineEdit;
    QLineEdit m_HTTPAudioDelay;
    QPushButton m_UdpEnableButton;
    QComboBox m_UdpComboBox;
    QListWidget *m_pUdpOrRtpListView;
    CListDelegate *m_pUdpOrRtpDelegate;
    QLineEdit m_UdpIPLineEdit;
    QLineEdit m_UdpPortLineEdit;
    QLineEdit m_UdpAudioDelay;
    QPushButton *m_pOutput50_60Button;
    QPushButton *m_pOutput25_30Button;
    QPushButton m_SaveButton;
    QPushButton m_CancelButton;
    QValidator *m_pValidatorIp;
    QValidator *m_pValidatorAudioDelay;
    QValidator *m_pValidatorPort;
    QPushButton m_AddLogoEnableButton;
    QLineEdit m_LogoXLineEdit;
    QLineEdit m_LogoYLineEdit;
    QValidator *m_pValidatorX;
    QValidator *m_pValidatorY;
    QPushButton m_ErasureAreaEnableButton;
    QLineEdit m_ErasureAreaXLineEdit;
    QLineEdit m_ErasureAreaYLineEdit;
    QLineEdit m_ErasureAreaWLineEdit;
    QLineEdit m_ErasureAreaHLineEdit;
    unsigned int m_nCurIndex;
    OUTPUT_VIDEO_FORMAT m_eCurOutputVideoFormat;
    CPasswordDialog *m_pPasswordDialog;
    QVector<tagChannelSettingInfo> m_vecCurSettingInfo;
    QComboBox m_SwitchCBRWithVBRComboBox;
    QListWidget *m_pSwitchCBRWithVBRListView;
    CListDelegate *m_pSwitchCBRWithVBRDelegate;
    // The delay validator of the transport-stream outputs (HTTP, UDP/RTP),
    // which hold audio back less far than RTMP.
    QValidator *m_pValidatorTSAudioDelay;
    // Takes the mouse off the rest of the menu while the PIN frame is open.
    QWidget *m_pPasswordShield;
    // A regeneration of the encoder parameter file is owed: the last one failed.
    bool m_bEncoderParPending;
};
