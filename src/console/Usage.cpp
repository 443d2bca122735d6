/*
 * Supplies the command-line help as one Italian text held in a raw string literal and returned as
 * a new string on each call. The function takes no argument and reads no setting, so it gives the
 * same result whatever the state of the installation. Nothing in the text is computed: option
 * names, default paths, waiting times and exit codes are written out by hand. A change to one of
 * those values elsewhere in the program therefore doesn't reach the help until the words here are
 * edited too.
 */
#include "console/Usage.h"

// The literal keeps each space and line break, so its layout is what the operator sees:
// descriptions start after 26 characters, and an option too long for that, such as
// --logged-users=..., has its description on the next line. The sequence of a closing parenthesis
// and a double quote ends the literal, so the text can't contain it. The 10 seconds given for
// --logged-users and --locked-files repeat kLoggedUsersRetryWaitMs and LockedFilesPauseMs of
// ConsoleView, both 10000 ms: by this text, retry:3 means up to three new checks and about 30
// seconds of waiting.
std::string UsageText() {
    // One text, kept beside the options it describes (ConsoleAnswers) so that both change together.
    return R"(Uso: NolvoUpdate.EXE [opzioni]

Rinnovo aggiorna la suite Velmar: si aggiorna da sé, controlla il server degli
aggiornamenti, mostra le note di rilascio, aggiorna i file dei programmi nella
cartella del programma (quella di NolvoUpdate.EXE) e porta ogni database
Firebird configurato al livello pubblicato. Legge le impostazioni di
installazione da /etc/nolvo/rinnovo.ini e va avviato con i diritti di
amministratore (sudo).

Ogni avvio copia NolvoUpdate.EXE su ~NolvoUpdate.EXE e avvia la copia, che è il
wizard: nella finestra se c'è uno schermo, altrimenti (o con --console) sul
terminale. Sul terminale ogni domanda ha la risposta data in anticipo con le
opzioni qui sotto; una domanda senza risposta termina l'esecuzione indicando
l'opzione che risponde.

Opzioni:
  --help                  mostra questo aiuto ed esce
  --console               lavora sul terminale invece che nella finestra
  --plan                  mostra che cosa farebbe un aggiornamento (file, livelli
                          dei database, note, servizi) senza cambiare nulla;
                          implica --console
  --rollback              rimette i programmi della versione precedente
                          conservata in Precedente/ (servizi fermati e riavviati,
                          suite bloccata nel frattempo); non tocca i database;
                          implica --console
  --backup-confirmed      promemoria del salvataggio: i dati sono stati salvati
  --accept-long-update    avviso di molto tempo senza aggiornamenti: prosegue
  --retry=no|N            aggiornamento dei programmi non riuscito: non riprova,
                          o riprova al più N volte
  --database-retry=no|N   database non disponibile: non riprova, o riprova al
                          più N volte
  --logged-users=ignore|abort|retry|retry:N
                          utenti ancora collegati alla suite: prosegue,
                          interrompe l'aggiornamento o controlla di nuovo (una
                          volta o N volte, a 10 secondi l'una dall'altra)
  --close-request         chiede ai programmi della suite di chiudersi, ogni
                          volta che compaiono utenti collegati
  --force-close           forza la chiusura dei programmi della suite, ogni
                          volta che compaiono utenti collegati
  --locked-files=ignore|abort|retry|retry:N
                          file dei programmi aperti da altri processi: prosegue,
                          interrompe l'aggiornamento o controlla di nuovo (una
                          volta o N volte, a 10 secondi l'una dall'altra)
  --ignore-busy           ignora l'indicatore di server occupato (il produttore
                          viene avvisato)
  --passive, --active     FTP in modalità passiva o attiva per questa
                          esecuzione, qualunque cosa dicano le impostazioni
  --tabcomuni             sceglie l'aggiornamento facoltativo "Tabelle province
                          e comuni"
  --sytc                  sceglie l'aggiornamento facoltativo "Dizionario della
                          struttura dati"
  --ignore-rollout        prende subito un rilascio distribuito per gradi anche
                          se la distribuzione non è ancora arrivata a questa
                          installazione
  --pending-file=PERCORSO con --plan: scrive nel file PERCORSO (JSON, in una
                          cartella che solo root può scrivere, di solito
                          /var/lib/rinnovo/pending.json) che cosa attende
                          l'installazione, il rilascio e quando è stato
                          controllato; l'uscita è 10 se un aggiornamento attende
  --options-file=PERCORSO le opzioni scritte nel file PERCORSO, una per riga (le
                          righe vuote e quelle che iniziano con # non contano);
                          il file deve essere di root e non modificabile da
                          altri (/etc/nolvo/rinnovo-update.conf per
                          l'aggiornamento programmato)

Variabili d'ambiente:
  RINNOVO_UI=console      come --console
  RINNOVO_ANSWERS         risposte date in anticipo, separate da virgole e senza
                          i trattini (backup-confirmed,retry=2); le opzioni le
                          aggiungono qui, così arrivano alla copia e al
                          programma riavviato dopo il proprio aggiornamento
  RINNOVO_DEPLOY_FILE     il file delle impostazioni di installazione al posto
                          di /etc/nolvo/rinnovo.ini
  NOLVO_REGISTRY_DIR      una cartella per entrambi i file delle impostazioni
                          (user.reg e system.reg) al posto di
                          ~/.config/nolvo e /etc/nolvo
  XDG_CONFIG_HOME         la cartella di user.reg è $XDG_CONFIG_HOME/nolvo
  XDG_RUNTIME_DIR         la cartella del blocco PiloUPD.lock, se appartiene
                          all'utente e solo lui può scriverci (altrimenti /run)
  TMPDIR                  dove si crea la cartella privata di ogni esecuzione
                          (predefinita /tmp)
  DISPLAY, WAYLAND_DISPLAY, QT_QPA_PLATFORM
                          lo schermo della finestra; senza, Rinnovo lavora sul
                          terminale
  DBUS_SYSTEM_BUS_ADDRESS il bus di sistema su cui si raggiungono i servizi
                          systemd della suite

Codici di uscita (sul terminale il primo avvio attende la fine dell'esecuzione;
davanti alla finestra termina appena avviata la copia):
  0  l'esecuzione è andata a buon fine, o il wizard è stato chiuso
  1  l'esecuzione è terminata con un errore, scritto prima
  2  serviva una risposta non data in anticipo, o un'opzione è sconosciuta o ha
     un valore non valido
  3  l'esecuzione è stata fermata dall'operatore (Ctrl-C, SIGTERM, SIGHUP)
  4  il wizard è terminato senza comunicare l'esito (si è interrotto o è
     stato ucciso)
  10 solo con --plan --pending-file: il controllo è riuscito e un
     aggiornamento attende
)";
}
