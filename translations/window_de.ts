<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="de">
<context>
    <name>Window</name>
    <message>
        <source>The main window has no control %1.</source>
        <translation>Dem Hauptfenster fehlt das Steuerelement %1.</translation>
    </message>
    <message>
        <source>Choose a communication port</source>
        <translation>Wählen Sie einen COM-Port</translation>
    </message>
    <message>
        <source>COM Port:</source>
        <translation>COM-Port:</translation>
    </message>
    <message>
        <source>&amp;Open COM Port</source>
        <translation>Port &amp;öffnen</translation>
    </message>
    <message>
        <source>Output:</source>
        <translation>Ausgang:</translation>
    </message>
    <message>
        <source>Confirm Change</source>
        <translation>Übernehmen</translation>
    </message>
    <message>
        <source>&apos;%1&apos; is not a valid integer value</source>
        <translation>„%1“ ist keine gültige ganze Zahl</translation>
    </message>
    <message>
        <source>Unknown error</source>
        <translation>Unbekannter Fehler</translation>
    </message>
    <message>
        <source>%1 opens %2 (bound by an option).</source>
        <translation>%1 öffnet %2 (durch eine Option zugeordnet).</translation>
    </message>
    <message>
        <source>%1 opens %2 (bound in the user file %3, line %4).</source>
        <translation>%1 öffnet %2 (zugeordnet in der Benutzerdatei %3, Zeile %4).</translation>
    </message>
    <message>
        <source>%1 opens %2 (bound in the system file %3, line %4).</source>
        <translation>%1 öffnet %2 (zugeordnet in der Systemdatei %3, Zeile %4).</translation>
    </message>
    <message>
        <source>%1 opens %2 (the default).</source>
        <translation>%1 öffnet %2 (die Voreinstellung).</translation>
    </message>
    <message>
        <source>A right click on the port list chooses another device for %1.</source>
        <translation>Mit einem Rechtsklick auf die Portliste wählen Sie ein anderes Gerät für %1.</translation>
    </message>
    <message>
        <source>The UPS had reported %1 V already: power-cycling it changes nothing.</source>
        <translation>Die USV hatte bereits %1 V gemeldet: Aus- und Wiedereinschalten ändert nichts.</translation>
    </message>
    <message>
        <source>&amp;Close COM Port</source>
        <translation>Port &amp;schließen</translation>
    </message>
    <message>
        <source>Other device…</source>
        <translation>Anderes Gerät…</translation>
    </message>
    <message>
        <source>Device for %1:</source>
        <translation>Gerät für %1:</translation>
    </message>
    <message>
        <source>&apos;%1&apos; cannot be bound: %2.</source>
        <translation>„%1“ kann nicht zugeordnet werden: %2.</translation>
    </message>
    <message>
        <source>%1 opens %2 until the window closes; it could not be saved: %3.</source>
        <translation>%1 öffnet %2, bis das Fenster geschlossen wird; die Zuordnung konnte nicht gespeichert werden: %3.</translation>
    </message>
    <message>
        <source>there is no home folder</source>
        <translation>es gibt keinen persönlichen Ordner</translation>
    </message>
    <message>
        <source>detect the UPS again (Close COM Port, then Open COM Port)</source>
        <translation>suchen Sie die USV erneut (Port schließen, dann Port öffnen)</translation>
    </message>
    <message>
        <source>Open COM Port Failed!</source>
        <translation>COM-Port konnte nicht geöffnet werden!</translation>
    </message>
    <message>
        <source>Cannot find a valid UPS,
please check the communication line!</source>
        <translation>Keine gültige USV gefunden,
bitte prüfen Sie die Verbindungsleitung!</translation>
    </message>
    <message>
        <source>The COM port went away during the search,
please check the cable or USB adapter!</source>
        <translation>Der COM-Port ist während der Suche verschwunden,
bitte prüfen Sie das Kabel oder den USB-Adapter!</translation>
    </message>
    <message>
        <source>The change has been accepted!
Please follow the following steps to take effect your setting:</source>
        <translation>Die Änderung wurde angenommen!
Bitte führen Sie die folgenden Schritte aus, damit Ihre Einstellung wirksam wird:</translation>
    </message>
    <message>
        <source>The UPS does not accept the setting!</source>
        <translation>Die USV nimmt die Einstellung nicht an!</translation>
    </message>
    <message>
        <source>Cannot find an UPS,
please check the communication line!</source>
        <translation>Keine USV gefunden,
bitte prüfen Sie die Verbindungsleitung!</translation>
    </message>
    <message>
        <source>The UPS cannot be set to this voltage!</source>
        <translation>Die USV kann nicht auf diese Spannung eingestellt werden!</translation>
    </message>
    <message>
        <source>These lines of the port bindings files cannot be read, and are left out:</source>
        <translation>Diese Zeilen der Port-Zuordnungsdateien können nicht gelesen werden und bleiben unberücksichtigt:</translation>
    </message>
    <message>
        <source>Error</source>
        <translation>Fehler</translation>
    </message>
    <message>
        <source>Information</source>
        <translation>Information</translation>
    </message>
    <message>
        <source>The port the UPS is attached to</source>
        <translation>Der Port, an dem die USV hängt</translation>
    </message>
    <message>
        <source>Opens the port and finds the UPS on it, or closes the port again</source>
        <translation>Öffnet den Port und sucht die USV daran, oder schließt den Port wieder</translation>
    </message>
    <message>
        <source>The output voltage to set the UPS to</source>
        <translation>Die Ausgangsspannung, auf die die USV gestellt wird</translation>
    </message>
    <message>
        <source>Sends the chosen output voltage to the UPS</source>
        <translation>Sendet die gewählte Ausgangsspannung an die USV</translation>
    </message>
    <message>
        <source>UPS found. The port button now reads %1; the output is %2 V.</source>
        <translation>USV gefunden. Der Port-Knopf heißt jetzt „%1“; der Ausgang hat %2 V.</translation>
    </message>
    <message>
        <source>UPS found. The port button now reads %1; the output voltage is not known.</source>
        <translation>USV gefunden. Der Port-Knopf heißt jetzt „%1“; die Ausgangsspannung ist nicht bekannt.</translation>
    </message>
    <message>
        <source>Port closed. The port button now reads %1.</source>
        <translation>Port geschlossen. Der Port-Knopf heißt jetzt „%1“.</translation>
    </message>
</context>
</TS>
