import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Kestrune

// The first-run wizard: step dots, the current step and the footer. Every rule lives in
// OnboardingViewModel; this file lays out and binds.
Rectangle {
    id: root

    required property OnboardingViewModel viewModel
    readonly property var vm: viewModel
    readonly property color purple: Theme.dark ? "#bf5af2" : "#9a45d1"
    readonly property color blue: Theme.dark ? "#0a84ff" : "#0a6fe0"
    readonly property color green: Theme.dark ? "#30d158" : "#23a03f"
    readonly property color orange: Theme.warning
    readonly property color indigo: Theme.dark ? "#5e5ce6" : "#4b49c9"
    readonly property color gray: Theme.dark ? "#98989d" : "#7c7c80"
    // Arrow keys move between steps only while no text field holds the keys.
    readonly property bool textHasFocus: Window.activeFocusItem !== null
        && Window.activeFocusItem.cursorPosition !== undefined

    implicitWidth: 520
    implicitHeight: 520
    width: 520
    height: 520
    color: Theme.background
    focus: true

    Keys.onLeftPressed: (event) => { if (!textHasFocus) vm.goBack(); event.accepted = true }
    Keys.onRightPressed: (event) => { if (!textHasFocus) vm.goForward(); event.accepted = true }

    // A step opens with the keys at its first field, or else at the main button: typing never
    // goes nowhere, and the arrows still reach the wizard from a button.
    function focusStep() {
        const page = steps.currentItem
        const first = page && page.firstControl ? page.firstControl : mainButton
        first.forceActiveFocus(Qt.TabFocusReason)
    }
    Component.onCompleted: focusStep()

    SpokenNotice {
        id: keySaved
        objectName: "keySavedNotice"
    }

    Shortcut {
        sequences: ["Ctrl+Return", "Ctrl+Enter"]
        onActivated: root.vm.pressMainButton()
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        // Step indicator.
        ColumnLayout {
            Layout.topMargin: 28
            Layout.alignment: Qt.AlignHCenter
            spacing: Theme.spacingS

            Row {
                objectName: "stepDots"
                Layout.alignment: Qt.AlignHCenter
                spacing: 5
                Accessible.role: Accessible.Indicator
                Accessible.name: root.vm.stepIndicatorLabel
                Repeater {
                    model: root.vm.totalSteps
                    Rectangle {
                        required property int index
                        readonly property bool current: index === root.vm.currentStep
                        objectName: "stepDot" + index
                        height: 6
                        radius: 3
                        width: current ? 22 : 8
                        color: current ? Theme.accent
                            : index < root.vm.currentStep ? Qt.rgba(Theme.accent.r, Theme.accent.g, Theme.accent.b, 0.35)
                            : Qt.rgba(Theme.secondaryText.r, Theme.secondaryText.g, Theme.secondaryText.b, 0.2)
                        Accessible.ignored: true
                        Behavior on width { enabled: !root.vm.reduceMotion; NumberAnimation { duration: 300; easing.type: Easing.OutCubic } }
                        Behavior on color { enabled: !root.vm.reduceMotion; ColorAnimation { duration: 300 } }
                    }
                }
            }
            Text {
                objectName: "stepName"
                Layout.alignment: Qt.AlignHCenter
                textFormat: Text.PlainText
                Accessible.role: Accessible.StaticText
                Accessible.name: text
                text: root.vm.stepName
                font: Theme.caption
                color: Theme.tertiaryText
            }
        }

        Item { Layout.fillHeight: true }

        // The current step: a change slides the new step in from the trailing edge and the old
        // one out towards the leading edge, both fading, unless motion is reduced.
        StackView {
            id: steps
            objectName: "stepArea"
            readonly property var pages: [welcomeStep, aboutYouStep, providerStep, permissionsStep, finishStep]
            Layout.fillWidth: true
            Layout.leftMargin: 40
            Layout.rightMargin: 40
            // Sized to the step shown, so that each step sits in the middle of the window.
            implicitHeight: currentItem ? currentItem.implicitHeight : 0
            focusPolicy: Qt.NoFocus
            // A frame around the steps, not a control: a screen reader goes straight to the
            // step's own words and controls.
            Accessible.ignored: true
            initialItem: pages[root.vm.contentStep]

            Connections {
                target: root.vm
                function onCurrentStepChanged() {
                    steps.replace(null, steps.pages[root.vm.contentStep], {},
                        root.vm.reduceMotion ? StackView.Immediate : StackView.ReplaceTransition)
                    // The field that held the keys may have left with the old step.
                    root.focusStep()
                }
            }
            replaceEnter: Transition {
                ParallelAnimation {
                    NumberAnimation { property: "x";  from: steps.width; to: 0; duration: 250; easing.type: Easing.InOutQuad }
                    NumberAnimation { property: "opacity";  from: 0; to: 1; duration: 250; easing.type: Easing.InOutQuad }
                }
            }
            replaceExit: Transition {
                ParallelAnimation {
                    NumberAnimation { property: "x";  from: 0; to: -steps.width; duration: 250; easing.type: Easing.InOutQuad }
                    NumberAnimation { property: "opacity";  from: 1; to: 0; duration: 250; easing.type: Easing.InOutQuad }
                }
            }
            Component { id: welcomeStep; WelcomeStep {} }
            Component { id: aboutYouStep; AboutYouStep {} }
            Component { id: providerStep; ProviderStep {} }
            Component { id: permissionsStep; PermissionsStep {} }
            Component { id: finishStep; FinishStep {} }
        }

        Item { Layout.fillHeight: true }

        // Footer.
        RowLayout {
            Layout.leftMargin: 40
            Layout.rightMargin: 40
            Layout.bottomMargin: 28
            Layout.fillWidth: true

            Button {
                id: back
                objectName: "backButton"
                visible: root.vm.backVisible
                flat: true
                text: "Back"
                font: Theme.body
                focusPolicy: Qt.TabFocus
                Accessible.name: text
                contentItem: Text { textFormat: Text.PlainText; text: back.text; font: back.font; color: Theme.secondaryText }
                background: Item {}
                onClicked: root.vm.goBack()
            }
            Item { Layout.fillWidth: true }
            ColumnLayout {
                spacing: 5
                ThemedButton {
                    id: mainButton
                    objectName: "mainButton"
                    Layout.alignment: Qt.AlignRight
                    highlighted: true
                    focusPolicy: Qt.TabFocus
                    text: root.vm.mainButtonTitle
                    onClicked: root.vm.pressMainButton()
                }
                Text {
                    objectName: "footerHint"
                    Layout.alignment: Qt.AlignRight
                    visible: text.length > 0
                    textFormat: Text.PlainText
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                    text: root.vm.footerHint
                    font: Theme.caption
                    color: Theme.tertiaryText
                }
            }
        }
    }

    // Both may show a name the user typed or the agent stored: never read as markup.
    component Title: Text {
        textFormat: Text.PlainText
        Accessible.role: Accessible.Heading
        Accessible.name: text
        Layout.alignment: Qt.AlignHCenter
        horizontalAlignment: Text.AlignHCenter
        font.family: Theme.body.family
        font.pointSize: Theme.bodySize + 5
        font.weight: Font.DemiBold
        color: Theme.primaryText
    }
    component Subtitle: Text {
        textFormat: Text.PlainText
        Accessible.role: Accessible.StaticText
        Accessible.name: text
        Layout.alignment: Qt.AlignHCenter
        Layout.fillWidth: true
        horizontalAlignment: Text.AlignHCenter
        wrapMode: Text.WordWrap
        font: Theme.body
        color: Theme.secondaryText
    }

    component WelcomeStep: ColumnLayout {
        spacing: Theme.spacingXL
        OnboardingSymbolCircle {
            Layout.alignment: Qt.AlignHCenter
            implicitWidth: 84; implicitHeight: 84
            symbol: "brain.head.profile"; tint: root.purple; symbolSize: 42
        }
        ColumnLayout {
            spacing: Theme.spacingS
            Title { text: "Kestrune"; font.pointSize: Theme.bodySize + 12; font.weight: Font.Bold }
            Subtitle { text: "Your AI assistant, running natively on your computer." }
        }
        ColumnLayout {
            Layout.topMargin: Theme.spacingXS
            Layout.alignment: Qt.AlignHCenter
            spacing: 9
            Repeater {
                model: [
                    { symbol: "sparkles", tint: root.purple, text: "Powered by Claude, GPT, or local models" },
                    { symbol: "folder.fill", tint: root.blue, text: "Reads, writes, and searches your files" },
                    { symbol: "terminal.fill", tint: root.green, text: "Runs shell commands autonomously" },
                    { symbol: "calendar.badge.clock", tint: root.orange, text: "Runs scheduled tasks in the background" },
                    { symbol: "lock.shield.fill", tint: root.gray, text: "Asks before any sensitive operation" }
                ]
                OnboardingFeatureRow {
                    required property var modelData
                    symbol: modelData.symbol; tint: modelData.tint; text: modelData.text
                }
            }
        }
        RowLayout {
            Layout.alignment: Qt.AlignHCenter
            spacing: Theme.spacingXS
            Text { text: "Summon from anywhere with"; font: Theme.caption; color: Theme.tertiaryText; Accessible.role: Accessible.StaticText; Accessible.name: text }
            KeyCap { text: "Ctrl+Alt+Space" }
        }
    }

    component KeyCap: Rectangle {
        property alias text: capText.text
        implicitWidth: capText.implicitWidth + 14
        implicitHeight: capText.implicitHeight + 4
        radius: 4
        color: Qt.rgba(Theme.secondaryText.r, Theme.secondaryText.g, Theme.secondaryText.b, 0.12)
        Text {
            id: capText
            anchors.centerIn: parent
            Accessible.role: Accessible.StaticText
            Accessible.name: text
            font.family: Theme.caption.family
            font.pointSize: Theme.caption.pointSize
            font.weight: Font.DemiBold
            color: Theme.primaryText
        }
    }

    component LabelledField: ColumnLayout {
        property alias label: fieldLabel.text
        default property alias field: holder.data
        Layout.fillWidth: true
        spacing: Theme.spacingXS
        Text { id: fieldLabel; font: Theme.caption; color: Theme.secondaryText }
        Item {
            id: holder
            Layout.fillWidth: true
            implicitHeight: children.length > 0 ? children[0].implicitHeight : 0
        }
    }

    component AboutYouStep: ColumnLayout {
        readonly property Item firstControl: nameField
        spacing: Theme.spacingXL
        OnboardingSymbolCircle { Layout.alignment: Qt.AlignHCenter; symbol: "person.crop.circle"; tint: root.indigo }
        ColumnLayout {
            spacing: Theme.spacingS
            Title { text: "Tell me about yourself" }
            Subtitle { text: "This helps me give better, more relevant answers.\nEverything stays local on your computer." }
        }
        ColumnLayout {
            Layout.fillWidth: true
            Layout.leftMargin: Theme.spacingM
            Layout.rightMargin: Theme.spacingM
            spacing: Theme.spacingL
            LabelledField {
                label: "Name"
                OnboardingTextField {
                    id: nameField
                    objectName: "nameField"
                    width: parent.width
                    placeholderText: "What should I call you?"
                    Accessible.name: "Name"
                    text: root.vm.userName
                    onTextEdited: root.vm.userName = text
                    // Return in a field of the step does what the step's main button does.
                    onAccepted: root.vm.pressMainButton()
                }
            }
            LabelledField {
                label: "What do you do?"
                OnboardingTextField {
                    objectName: "roleField"
                    width: parent.width
                    placeholderText: "e.g. iOS developer, designer, student..."
                    Accessible.name: "What do you do?"
                    text: root.vm.userRole
                    onTextEdited: root.vm.userRole = text
                    onAccepted: root.vm.pressMainButton()
                }
            }
            LabelledField {
                label: "Anything else I should know?"
                ScrollView {
                    id: contextScroll
                    width: parent.width
                    readonly property real lineHeight: contextArea.font.pixelSize > 0 ? contextArea.font.pixelSize * 1.4 : 18
                    implicitHeight: Math.max(2 * lineHeight, Math.min(4 * lineHeight, contextArea.contentHeight)) + 12
                    TextArea {
                        id: contextArea
                        objectName: "contextField"
                        wrapMode: TextEdit.Wrap
                        font: Theme.body
                        color: Theme.primaryText
                        placeholderText: "Tools you use, preferences, projects..."
                        placeholderTextColor: Theme.tertiaryText
                        Accessible.name: "Anything else I should know?"
                        // Tab and Ctrl+Tab move on, as in every field of a form: a tab typed
                        // here would only go into the profile.
                        Keys.onPressed: (event) => {
                            if (event.key !== Qt.Key_Tab && event.key !== Qt.Key_Backtab)
                                return
                            const forward = event.key === Qt.Key_Tab && !(event.modifiers & Qt.ShiftModifier)
                            const next = contextArea.nextItemInFocusChain(forward)
                            if (next)
                                next.forceActiveFocus(forward ? Qt.TabFocusReason : Qt.BacktabFocusReason)
                            event.accepted = true
                        }
                        textFormat: TextEdit.PlainText
                        text: root.vm.userContext
                        onTextChanged: if (text !== root.vm.userContext) root.vm.userContext = text
                        background: Rectangle {
                            radius: Theme.cornerRadius
                            color: Theme.controlBackground
                            border.width: contextArea.activeFocus ? 2 : 1
                            border.color: Theme.divider
                        }
                    }
                }
            }
        }
    }

    component ProviderStep: ColumnLayout {
        readonly property bool saved: root.vm.keyStatus === OnboardingViewModel.Saved
        // The form hides with the key field that held the keys: they go to the main button,
        // the next thing to press (the arrows still move between steps from there), and a
        // screen reader hears that the key was saved.
        onSavedChanged: {
            if (!saved)
                return
            mainButton.forceActiveFocus(Qt.TabFocusReason)
            keySaved.say(savedText)
        }
        readonly property string savedText: "API key saved to your keyring."
        spacing: Theme.spacingXL
        OnboardingSymbolCircle {
            objectName: "keyStatusIcon"
            Layout.alignment: Qt.AlignHCenter
            symbol: parent.saved ? "checkmark.circle.fill" : "key.fill"
            tint: parent.saved ? root.green : root.orange
            Behavior on tint { ColorAnimation { duration: 400 } }
        }
        ColumnLayout {
            spacing: Theme.spacingS
            Title { text: "Connect an AI provider" }
            Subtitle {
                objectName: "keySubtitle"
                text: parent.parent.saved ? parent.parent.savedText : "Pick your provider and enter your API key."
                color: parent.parent.saved ? root.green : Theme.secondaryText
            }
        }
        ColumnLayout {
            objectName: "keyForm"
            visible: !parent.saved
            Layout.fillWidth: true
            Layout.leftMargin: Theme.spacingM
            Layout.rightMargin: Theme.spacingM
            spacing: Theme.spacingL

            // One choice of several: radio buttons in a group, the chosen one checked.
            RowLayout {
                id: providerChoices
                spacing: 0
                Accessible.role: Accessible.Grouping
                Accessible.name: "Provider"
                function choose(offset) {
                    const list = root.vm.providers
                    let at = 0
                    for (let i = 0; i < list.length; ++i) {
                        if (list[i].id === root.vm.selectedProvider)
                            at = i
                    }
                    const next = Math.max(0, Math.min(list.length - 1, at + offset))
                    root.vm.selectedProvider = list[next].id
                    providerButtons.itemAt(next).forceActiveFocus(Qt.TabFocusReason)
                }
                Repeater {
                    id: providerButtons
                    model: root.vm.providers
                    RadioButton {
                        id: providerButton
                        required property var modelData
                        required property int index
                        readonly property bool chosen: root.vm.selectedProvider === modelData.id
                        objectName: "provider_" + modelData.id
                        Layout.fillWidth: true
                        text: modelData.label
                        font: Theme.callout
                        leftPadding: Theme.spacingS; rightPadding: Theme.spacingS
                        topPadding: Theme.spacingS; bottomPadding: Theme.spacingS
                        Accessible.name: text
                        checked: chosen
                        // The arrows move the choice, as in any group of radio buttons.
                        Keys.onLeftPressed: providerChoices.choose(-1)
                        Keys.onRightPressed: providerChoices.choose(1)
                        onClicked: {
                            root.vm.selectedProvider = modelData.id
                            // The click set the buttons' state itself: they follow the choice again.
                            for (let i = 0; i < providerButtons.count; ++i) {
                                const button = providerButtons.itemAt(i)
                                button.checked = Qt.binding(() => button.chosen)
                            }
                        }
                        // Drawn as the wizard's buttons are, the chosen one filled.
                        indicator: Item {}
                        contentItem: Text {
                            textFormat: Text.PlainText
                            text: providerButton.text
                            font: providerButton.font
                            color: providerButton.chosen ? Theme.accentText : Theme.primaryText
                            horizontalAlignment: Text.AlignHCenter
                            verticalAlignment: Text.AlignVCenter
                        }
                        background: Rectangle {
                            implicitWidth: 88
                            implicitHeight: 30
                            radius: Theme.cornerRadius + 2
                            color: {
                                const base = providerButton.chosen ? Theme.accent : Theme.controlBackground
                                return providerButton.down ? Qt.darker(base, 1.15)
                                    : (providerButton.hovered ? Qt.lighter(base, 1.06) : base)
                            }
                            border.width: providerButton.chosen ? 0 : 1
                            border.color: Theme.divider
                        }
                    }
                }
            }
            RowLayout {
                visible: !root.vm.needsKey
                spacing: Theme.spacingS
                Icon { name: "checkmark.circle"; color: root.green; size: 14 }
                Text {
                    objectName: "ollamaNote"
                    Layout.fillWidth: true
                    wrapMode: Text.WordWrap
                    textFormat: Text.PlainText
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                    text: root.vm.localServerNote
                    font: Theme.caption
                    color: Theme.secondaryText
                }
            }
            RowLayout {
                visible: root.vm.needsKey
                spacing: Theme.spacingS
                OnboardingTextField {
                    id: keyField
                    objectName: "keyField"
                    Layout.fillWidth: true
                    placeholderText: root.vm.keyPlaceholder
                    label: "API key"
                    echoMode: root.vm.showKey ? TextInput.Normal : TextInput.Password
                    inputMethodHints: Qt.ImhSensitiveData | Qt.ImhNoPredictiveText | Qt.ImhNoAutoUppercase
                        | (root.vm.showKey ? 0 : Qt.ImhHiddenText)
                    onTextEdited: root.vm.apiKey = text
                    // Return saves the key typed, as the Save beside it does.
                    onAccepted: if (root.vm.canSave) root.vm.save()
                    Connections {
                        target: root.vm
                        function onKeyFormChanged() {
                            if (keyField.text !== root.vm.apiKey)
                                keyField.text = root.vm.apiKey
                        }
                    }
                }
                Button {
                    id: eye
                    objectName: "showKeyButton"
                    flat: true
                    focusPolicy: Qt.TabFocus
                    Accessible.name: root.vm.showKey ? "Hide API key" : "Show API key"
                    contentItem: Icon { name: root.vm.showKey ? "eye.slash" : "eye"; color: Theme.secondaryText; size: 16 }
                    background: Item { implicitWidth: 24; implicitHeight: 24 }
                    onClicked: root.vm.showKey = !root.vm.showKey
                }
                ThemedButton {
                    objectName: "saveKeyButton"
                    text: "Save"
                    highlighted: true
                    enabled: root.vm.canSave
                    focusPolicy: Qt.TabFocus
                    leftPadding: Theme.spacingL; rightPadding: Theme.spacingL
                    background.implicitWidth: 56
                    onClicked: root.vm.save()
                }
            }
            RowLayout {
                visible: root.vm.needsKey && root.vm.keyHint.length > 0
                spacing: Theme.spacingXS
                Icon { name: "exclamationmark.circle.fill"; color: root.orange; size: 12 }
                Text {
                    objectName: "keyHint"
                    Layout.fillWidth: true
                    wrapMode: Text.WordWrap
                    textFormat: Text.PlainText
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                    text: root.vm.keyHint
                    font: Theme.caption
                    color: root.orange
                }
            }
            Text {
                objectName: "keyPageLink"
                visible: root.vm.needsKey
                text: root.vm.keyPageLabel
                textFormat: Text.PlainText
                color: Theme.accent
                font.family: Theme.caption.family
                font.pointSize: Theme.caption.pointSize
                font.underline: true
                Accessible.role: Accessible.Link
                Accessible.name: root.vm.keyPageLabel
                Accessible.onPressAction: root.vm.openKeyPage()
                // A link, reached by Tab and opened by Return or Space as by a click.
                activeFocusOnTab: true
                Keys.onReturnPressed: root.vm.openKeyPage()
                Keys.onEnterPressed: root.vm.openKeyPage()
                Keys.onSpacePressed: root.vm.openKeyPage()
                HoverHandler { cursorShape: Qt.PointingHandCursor }
                TapHandler { onTapped: root.vm.openKeyPage() }
            }
        }
    }

    component PermissionsStep: ColumnLayout {
        spacing: Theme.spacingXL
        OnboardingSymbolCircle { Layout.alignment: Qt.AlignHCenter; symbol: "shield.checkered"; tint: root.blue }
        ColumnLayout {
            spacing: Theme.spacingS
            Title { text: "System Permissions" }
            Subtitle { text: "These allow Kestrune to work smoothly.\nYou can also grant them later in Settings." }
        }
        ColumnLayout {
            Layout.fillWidth: true
            Layout.leftMargin: Theme.spacingM
            Layout.rightMargin: Theme.spacingM
            spacing: 10
            Repeater {
                model: root.vm.permissions
                RowLayout {
                    required property var modelData
                    required property int index
                    objectName: "permissionRow" + index
                    spacing: Theme.spacingL
                    Icon {
                        objectName: "permissionSymbol" + index
                        Layout.preferredWidth: 20
                        name: modelData.symbol
                        color: modelData.granted ? root.green : root.blue
                        size: 18
                    }
                    ColumnLayout {
                        Layout.fillWidth: true
                        spacing: 2
                        Text {
                            textFormat: Text.PlainText
                            Accessible.role: Accessible.StaticText; Accessible.name: text
                            text: modelData.title
                            font.family: Theme.callout.family; font.pointSize: Theme.callout.pointSize; font.weight: Font.Medium
                            color: Theme.primaryText
                        }
                        Text {
                            Layout.fillWidth: true
                            wrapMode: Text.WordWrap
                            textFormat: Text.PlainText
                            Accessible.role: Accessible.StaticText; Accessible.name: text
                            text: modelData.note.length > 0 ? modelData.note : modelData.description
                            font: Theme.caption
                            color: Theme.secondaryText
                        }
                        Text {
                            objectName: "grantFeedback" + index
                            Accessible.role: Accessible.StaticText; Accessible.name: text
                            Layout.fillWidth: true
                            visible: modelData.feedback.length > 0
                            wrapMode: Text.WordWrap
                            textFormat: Text.PlainText
                            text: modelData.feedback
                            font: Theme.caption
                            color: Theme.primaryText
                        }
                    }
                    ThemedButton {
                        objectName: "grantButton" + index
                        visible: !modelData.granted
                        text: "Grant"
                        focusPolicy: Qt.TabFocus
                        Accessible.name: "Grant " + modelData.title + " permission"
                        leftPadding: Theme.spacingL; rightPadding: Theme.spacingL
                        background.implicitWidth: 56
                        onClicked: root.vm.grantPermission(index)
                    }
                    Icon {
                        objectName: "grantedMark" + index
                        visible: modelData.granted
                        name: "checkmark.circle.fill"
                        color: root.green
                        size: 18
                    }
                }
            }
        }
    }

    component FinishStep: ColumnLayout {
        spacing: Theme.spacingXL
        OnboardingSymbolCircle { Layout.alignment: Qt.AlignHCenter; symbol: "checkmark.circle.fill"; tint: root.green; symbolSize: 44 }
        ColumnLayout {
            spacing: Theme.spacingS
            Title { objectName: "finishTitle"; text: root.vm.finishTitle }
            Subtitle { objectName: "finishSubtitle"; text: root.vm.finishSubtitle }
        }
        ColumnLayout {
            Layout.alignment: Qt.AlignHCenter
            spacing: 10
            Repeater {
                model: [
                    { symbol: "doc.text.magnifyingglass", text: "What files are on my Desktop?" },
                    { symbol: "terminal", text: "Run git status in my projects folder" },
                    { symbol: "calendar.badge.clock", text: "Remind me about X every morning at 9" },
                    { symbol: "memorychip", text: "Remember that I prefer dark mode" }
                ]
                OnboardingFeatureRow {
                    required property var modelData
                    symbol: modelData.symbol
                    text: "\"" + modelData.text + "\""
                    font.italic: true
                    font.pointSize: Theme.callout.pointSize
                }
            }
        }
        Text {
            Layout.alignment: Qt.AlignHCenter
            text: "Press Ctrl+Alt+Space from any app to open the chat window."
            Accessible.role: Accessible.StaticText; Accessible.name: text
            font: Theme.caption
            color: Theme.tertiaryText
        }
    }
}
