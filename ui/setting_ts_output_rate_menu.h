// The menu of the card's multiplexed transport-stream output: whether it is
// on, its rate (typed for QPSK/8PSK, OFDM and the user setting, fixed for
// the QAM constellations) and each channel's service name. Opened by the
// main window while encoding is stopped; what it saves acts at the next
// start of encoding. Place and painted labels come from the application
// style by the widgets' identifiers.
#pragma once

#include "foundation/settings_file.h"
#include "foundation/values.h"

#include <QComboBox>
#include <QFrame>
#include <QLineEdit>
#include <QPushButton>
#include <QString>
#include <QStringList>

class CListDelegate;
class CParseGlobalSettingConfig;
class CPasswordDialog;
class QListWidget;
class QValidator;

class CSettingTSOutputRateMenu : public QFrame
{
    Q_OBJECT

public:
    explicit CSettingTSOutputRateMenu(QWidget *pParent);
    ~CSettingTSOutputRateMenu() override;

    // Loads the settings into the fields and shows the menu.
    void ShowMenu();

signals:
    // A save changed whether the output is on.
    void emitTSOutputEnable(bool bEnable);

public slots:
    void ClickSaveButton();
    void ClickCancelButton();
    void ResponseQAMIndexChanged(int nQAMIndex);
    void ResponseTSOutputButtonClick();
    void ResponseChannelIndexChanged(int ChannelIndex);

private:
    // Enable switch, drop-downs, name field and rate field for an output
    // that is on (bEnable) or off.
    void SetFieldStates(bool bEnable);
    // The rate field for the modulation shown; bEnable as above.
    void SetRateFieldState(bool bEnable);
    // The rate the modulation shown gives or was last typed for it.
    void SetRateText();
    // Where the typed rate of a modulation is kept; null for the QAM ones.
    QString *TypedRate(int nQAMType);
    // Tells the operator what stops a save; true when something does.
    bool IsInvalidSetting(const QStringList &listChannelName, int nQAMType, const QString &strRate);
    // Write the eight names, and the menu's part of the global record; each
    // false, with the store as its file holds it, when its file could not be
    // written, and *pReport telling why. *plistStored gets the names the
    // store held before.
    bool SaveChannelNames(QStringList *plistStored, SETTINGS_SAVE_REPORT *pReport);
    bool SaveGlobalSettings(int nQAMType, SETTINGS_SAVE_REPORT *pReport);
    // Writes the names held before a save back; false when their file could
    // not be written, the store then holding the saved names as their file
    // does.
    bool RestoreChannelNames(const QStringList &listStored);

    QComboBox m_QAMChooseComboBox;
    QListWidget *m_pQAMListView;
    CListDelegate *m_pQAMDelegate;
    QLineEdit m_TSOutputRateLineEdit;
    QAM_TYPE m_enuQAMType;
    QValidator *m_pValidatorUrl;
    QString m_strQPSK8PSKValue;
    QString m_strOFDMValue;
    QString m_strQAMUserSettingValue;
    QComboBox m_ChannelComboBox;
    QListWidget *m_pChannelListView;
    CListDelegate *m_pChannelDelegate;
    QLineEdit m_ChannelNameLineEdit;
    // Refuses a service name longer than the SDT carries.
    QValidator *m_pValidatorName;
    QStringList m_strChannelNameList;
    int m_nLastChannelIndex;
    QPushButton m_SaveButton;
    QPushButton m_CancelButton;
    // Held from construction to destruction.
    CParseGlobalSettingConfig *m_pGlobalConfig;
    CPasswordDialog *m_pPasswordDialog;
    // Its default flag is the output's on/off state.
    QPushButton m_TSOutputEnableButton;
};
